#include <climits>
#include <cstdlib>

#include "vx_printf_internal.h"

namespace vx::detail {

char *vx_plus(char *s, char *print, char *type)
{
	if (!vx_strchrset(type, "di") || !vx_strchr(s, '+') || vx_strchr(print, '-'))
		return print;
	return put_in_front("+", print);
}

// '#' marks every conversion, not only the hexadecimal ones; only %x
// takes the lower-case prefix.
char *vx_sharp(char *s, char *print, char *type)
{
	if (!vx_strchr(s, '#'))
		return print;
	return put_in_front(vx_strchr(type, 'x') ? "0x" : "0X", print);
}

// Zero padding in front of a hexadecimal prefix goes behind it: the letter
// moves to index 1.  The width step already pads behind the prefix, so
// this only guards the layout of a text that reaches here otherwise.
char *vx_sharp_again(char *s, char *print, char *type)
{
	if (!vx_strchr(s, '#') || print[0] != '0' || print[1] != '0' || !vx_strchrset(type, "xX"))
		return print;
	char *letter = vx_strchrset("xX", print);
	if (letter) {
		print[1] = *letter;
		*letter = '0';
	}
	return print;
}

// A blank stands for the sign of a number that has none, in front of any
// prefix.  Where the width step padded with zeros the blank takes the
// place of one of them, so the field keeps its width; otherwise it is put
// in front, and a left-justified field gives back one trailing pad space.
char *vx_space(char *s, char *print, char *type, int *size, const t_field *field)
{
	if (*print == ' ' || !vx_strchr(s, ' ') || !vx_strchrset(type, "diuxX") || field->sign)
		return print;
	if (field->zeros) {
		vx_memmove(print + 1, print, field->prefix);
		*print = ' ';
		return print;
	}
	if (!(print = put_in_front(" ", print)))
		return nullptr;
	if (field->trail) {
		print[vx_strlen(print) - 1] = '\0';
		return print;
	}
	// One more byte than an int can count cannot be reported.
	if (*size == INT_MAX) {
		std::free(print);
		return nullptr;
	}
	++*size;
	return print;
}

} // namespace vx::detail
