#include <cstdint>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

constexpr const char decimal[] = "0123456789";

} // namespace

// 'c' keeps only the low byte, so a NUL character gives the empty text.
char *conv_i(char c, long i)
{
	char *text;

	if (c == 'd' || c == 'i')
		return vx_itoa(i);
	if (c != 'c')
		return nullptr;
	text = vx_strdup("0");
	if (text)
		text[0] = static_cast<char>(i);
	return text;
}

// Hexadecimal text has no leading zeros and no prefix; the prefixes are
// added by the flag transforms.
char *conv_u(char c, unsigned long i)
{
	const char *base;

	if (c == 's') {
		const char *str = reinterpret_cast<const char *>(i);
		return vx_strdup(str ? str : "(null)");
	}
	if (c == 'x' || c == 'p')
		base = "0123456789abcdef";
	else if (c == 'X')
		base = "0123456789ABCDEF";
	else if (c == 'u')
		return vx_utoa(i);
	else
		return nullptr;
	vx::owned_str text(vx_utoa(i));
	if (!text)
		return nullptr;
	char *converted = vx_convertbase_free(text.get(), decimal, base);
	if (converted)
		text.release();
	return converted;
}

// Pointers are read as pointers and then taken as 64-bit numbers.
static unsigned long unsigned_arg(va_list *ap, char c)
{
	if (c == 'p' || c == 's')
		return reinterpret_cast<std::uintptr_t>(va_arg(*ap, void *));
	return va_arg(*ap, unsigned long);
}

// Stars are filled left to right, width before precision, and their
// arguments come before the conversion's own.  Then the first rule that
// matches the type word chooses the conversion; within a rule the order of
// the set, not the position in the type word, picks the character.  'h' is
// accepted and has no effect: only 'l' widens.
char *vx_convert(va_list *ap, char *type, char **s)
{
	const char *c;

	while (vx_strchr(*s, '*'))
		if (!vx_expand_star(va_arg(*ap, int), s))
			return nullptr;
	if ((c = vx_strchrset(type, "dic")))
		return vx_strchr(type, 'l') ? conv_i(*c, va_arg(*ap, long))
					    : conv_i(*c, va_arg(*ap, int));
	if ((c = vx_strchrset(type, "uxXps")) && vx_strchrset(type, "lps"))
		return conv_u(*c, unsigned_arg(ap, *c));
	if ((c = vx_strchrset(type, "uxX")))
		return conv_u(*c, va_arg(*ap, unsigned int));
	if (vx_strchr(type, '%'))
		return vx_strdup("%");
	return nullptr;
}

} // namespace vx::detail
