#include <algorithm>
#include <climits>
#include <cstdlib>

#include "vx_printf_internal.h"

namespace vx::detail {

// A new string of front followed by print; print is released in every
// case (vx_concat_free also takes a failed copy of front).
char *put_in_front(const char *front, char *print)
{
	return vx_concat_free(vx_strdup(front), print);
}

// Leading zeros up to precision digits, after the sign of a negative number.
char *precision_int(char *print, int precision)
{
	vx::owned_str old(print);
	size_t len = vx_strlen(print);
	size_t sign = *print == '-';

	if (precision <= 0 || static_cast<size_t>(precision) + sign <= len)
		return old.release();
	size_t want = static_cast<size_t>(precision) + sign;
	char *out = vx_strnew(want);
	if (!out)
		return nullptr;
	vx_memmove(out, print, sign);
	vx_memset(out + sign, '0', want - len);
	vx_memmove(out + want - (len - sign), print + sign, len - sign);
	return out;
}

char *vx_precision(char *s, char *print, char *type)
{
	char *dot = vx_strchr(s, '.');

	if (!dot)
		return print;
	int precision = vx_atoi(dot + 1);
	// A precision turns the '0' flag off, so zero padding never meets it.
	for (char *flag = s + (*s == '%'); in_class(*flag, "#- +'0"); flag++)
		if (*flag == '0')
			*flag = '/';
	size_t len = vx_strlen(print);
	if (precision == 0 && vx_strcmp(print, "0") == 0)
		*print = '\0';
	else if (vx_strchr(type, 's'))
		print[precision <= 0 ? 0 : std::min(len, static_cast<size_t>(precision))] = '\0';
	else if (vx_strchrset(type, "diouxX"))
		return precision_int(print, precision);
	return print;
}

// Pads print to width bytes: spaces in front, spaces behind with '-', or
// with '0' zeros between the prefix and sign in front and the rest.  The
// zero byte of a %c of the NUL character counts as the text's last byte.
char *width_flags(char *print, std::string_view flags, int width, t_field *field)
{
	vx::owned_str old(print);
	size_t len = vx_strlen(print) + field->nul;
	size_t pad = static_cast<size_t>(width) - len;
	size_t at = 0;
	char fill = ' ';

	if (flags.find('-') != flags.npos) {
		at = len;
		field->trail = pad;
	} else if (flags.find('0') != flags.npos) {
		at = std::min(len, field->prefix + field->sign);
		fill = '0';
		field->zeros = pad;
	}
	char *out = vx_strnew(static_cast<size_t>(width));
	if (!out)
		return nullptr;
	vx_memmove(out, print, at);
	vx_memset(out + at, fill, pad);
	vx_memmove(out + at + pad, print + at, len - at);
	return out;
}

// Sets size, the bytes to write: the width, or the text with the zero
// byte of a NUL character when it is longer.
char *vx_width(char *s, char *print, int *size, t_field *field)
{
	size_t flags = 0;

	while (in_class(s[flags], "%#- +'0/"))
		flags++;
	size_t len = vx_strlen(print) + field->nul;
	// The size is an int: a longer text cannot be reported.
	if (len > INT_MAX) {
		std::free(print);
		return nullptr;
	}
	// Width digits that overflow an int may read as negative: no width.
	int width = s[flags] && s[flags] != '.' ? vx_atoi(s + flags) : 0;
	if (width <= 0 || static_cast<size_t>(width) <= len) {
		*size = static_cast<int>(len);
		return print;
	}
	*size = width;
	return width_flags(print, std::string_view(s, flags), width, field);
}

// The NUL character is known once precision has had its say (%.0c of '0'
// is one too); sign and prefix are measured around the steps that put
// them in front, so that width and space know where the number begins.
char *vx_flag_transform(char *s, char *print, char *type, int *size)
{
	t_field field{};

	if (!(print = vx_precision(s, print, type)))
		return nullptr;
	field.nul = !*print && vx_strchr(type, 'c');
	if (!(print = vx_plus(s, print, type)))
		return nullptr;
	field.sign = *print == '+' || *print == '-';
	size_t bare = vx_strlen(print);
	if (!(print = vx_sharp(s, print, type)))
		return nullptr;
	if (vx_strchr(type, 'p') && !(print = put_in_front("0x", print)))
		return nullptr;
	field.prefix = vx_strlen(print) - bare;
	if (!(print = vx_width(s, print, size, &field)))
		return nullptr;
	print = vx_sharp_again(s, print, type);
	return vx_space(s, print, type, size, &field);
}

} // namespace vx::detail
