#include <cerrno>
#include <climits>
#include <unistd.h>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// A word written as it stands: literal text, or a lone '%'.
bool is_literal(const char *word)
{
	return word[0] != '%' || !word[1];
}

// One write per byte: size, not the string length, says how many, since a
// converted NUL character is a byte of the output.  -1 at the first byte
// that cannot be written, so a full disk or a closed descriptor is never
// counted as output.
int vx_put_word(const char *s, size_t size)
{
	for (size_t i = 0; i < size; i++)
		if (!put_byte(s[i]))
			return -1;
	return static_cast<int>(size);
}

bool put_repeated(char c, size_t count)
{
	for (; count; count--)
		if (!put_byte(c))
			return false;
	return true;
}

// The field in its order: lead spaces, head, zeros, the rest, trail
// spaces; padding is written as it is counted, never held.
int vx_put_field(const field &f)
{
	const char *text = f.text.get();

	if (!put_repeated(' ', f.lead) || vx_put_word(text, f.head) < 0
	    || !put_repeated('0', f.precision_zeros + f.pad_zeros)
	    || vx_put_word(text + f.head, f.length - f.head) < 0 || !put_repeated(' ', f.trail))
		return -1;
	return static_cast<int>(f.size());
}

// Output longer than room, what an int can still count, cannot be
// reported: refused before any of it is written.
bool fits(size_t size, int room)
{
	if (size <= static_cast<size_t>(room))
		return true;
	errno = EOVERFLOW;
	return false;
}

// The converted and transformed field of one conversion; its text is null
// with errno set when the conversion cannot be made: a width or precision
// an int cannot hold (EOVERFLOW, as the C library says it), a conversion
// character this formatter does not make (the floating point ones, n, m,
// none at all) or a run of modifiers printf has none for (EINVAL), a wide character of a string that the C locale
// cannot write (EILSEQ), or no memory.
field convert_with_flags(owned_str flags, va_list *ap, const char *type)
{
	if (!fill_stars(ap, flags))
		return {};
	const conversion c = read_conversion(flags.get(), type);
	if (!c.fits) {
		errno = EOVERFLOW;
		return {};
	}
	if (!c.kind) {
		errno = EINVAL;
		return {};
	}
	owned_str text = vx_convert(ap, c);
	if (!text)
		return {};
	return vx_flag_transform(c, std::move(text));
}

// Writes the next word of the format; the bytes written, or -1 when the
// word cannot be allocated, its conversion fails, its output would be
// more than room bytes or cannot be written.
int put_next_word(const char **format, va_list *ap, int room)
{
	// Literal text goes out straight from the format: it needs no copy.
	if (**format != '%') {
		size_t len = word_length(*format);
		*format += len;
		return fits(len, room) ? vx_put_word(*format - len, len) : -1;
	}
	auto [found, word] = next_word(format);
	// The caller stops at the end of the format, so only a failure is
	// left, errno set.
	if (found != scan::word)
		return -1;
	auto [kind, type] = specifier(word.get());
	switch (kind) {
	case split::literal: {
		size_t len = vx_strlen(word.get());
		return fits(len, room) ? vx_put_word(word.get(), len) : -1;
	}
	case split::failed:
		return -1;
	case split::conversion:
		break;
	}
	field f = convert_with_flags(std::move(word), ap, type.get());
	return f.text && fits(f.size(), room) ? vx_put_field(f) : -1;
}

} // namespace

// s is a word as the scanner cut it: its type word is what follows its
// flags word.
split_word specifier(char *s)
{
	if (is_literal(s))
		return {split::literal, nullptr};
	if (s[1] == '%') {
		s[1] = '\0';
		return {split::literal, nullptr};
	}
	size_t i = flags_word_length(s);
	owned_str type(vx_strdup(s + i));
	if (!type)
		return {split::failed, nullptr};
	s[i] = '\0';
	return {split::conversion, std::move(type)};
}

} // namespace vx::detail

// Each word is written before the next is looked at, so a failure leaves
// what came before it written.  Each word is given the room the total has
// left, so the total never passes what an int can count.
int vx_printf(const char *format, ...)
{
	va_list ap;
	int total = 0;
	int n = 0;

	if (!format) {
		errno = EINVAL;
		return -1;
	}
	va_start(ap, format);
	while (*format && (n = vx::detail::put_next_word(&format, &ap, INT_MAX - total)) >= 0)
		total += n;
	va_end(ap);
	return n < 0 ? -1 : total;
}
