#include <climits>

#include "vx_printf_internal.h"

namespace vx::detail {

owned_str vx_plus(const conversion &c, owned_str print)
{
	if (!c.kind->is_signed || !(c.flags & flag_plus) || vx_strchr(print.get(), '-'))
		return print;
	return put_in_front("+", std::move(print));
}

// '#' marks every conversion, not only the hexadecimal ones; only %x
// takes the lower-case prefix.
owned_str vx_sharp(const conversion &c, owned_str print)
{
	if (!(c.flags & flag_sharp))
		return print;
	return put_in_front(c.kind->character == 'x' ? "0x" : "0X", std::move(print));
}

// A blank stands for the sign of a number that has none, in front of any
// prefix.  Where the width step padded with zeros the blank takes the
// place of one of them, so the field keeps its width; otherwise it is put
// in front, and a left-justified field gives back one trailing pad space.
owned_str vx_space(const conversion &c, owned_str print, int *size, const field_layout *field)
{
	if (*print == ' ' || !(c.flags & flag_space) || !c.kind->is_integer || field->sign)
		return print;
	if (field->zeros) {
		vx_memmove(print.get() + 1, print.get(), field->prefix);
		*print = ' ';
		return print;
	}
	if (!(print = put_in_front(" ", std::move(print))))
		return nullptr;
	if (field->trail) {
		print.get()[vx_strlen(print.get()) - 1] = '\0';
		return print;
	}
	// One more byte than an int can count cannot be reported.
	if (*size == INT_MAX)
		return nullptr;
	++*size;
	return print;
}

} // namespace vx::detail
