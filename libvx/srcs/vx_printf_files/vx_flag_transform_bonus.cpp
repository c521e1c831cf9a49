#include "vx_printf_internal.h"

namespace vx::detail {

owned_str vx_plus(const conversion &c, owned_str print)
{
	if (!c.kind->is_signed || !(c.flags & flag_plus) || vx_strchr(print.get(), '-'))
		return print;
	return put_in_front("+", std::move(print));
}

// '#' marks every conversion, each with the prefix of its row.  Octal's
// prefix is the leading zero its digits may already have (from the
// precision, or the number 0), so it is put in front only when they have
// none.
owned_str vx_sharp(const conversion &c, owned_str print, size_t precision_zeros)
{
	if (!(c.flags & flag_sharp))
		return print;
	const bool octal = c.kind->character == 'o';
	if (octal && (precision_zeros || *print == '0'))
		return print;
	return put_in_front(c.kind->sharp, std::move(print));
}

// A blank stands for the sign of a number that has none, in front of any
// prefix.  Where the width step padded with zeros the blank takes the
// place of one of them, and in a left-justified field that of one
// trailing space, so the field keeps its width; otherwise it is one byte
// more.  A field already led by padding spaces needs none.
void vx_space(const conversion &c, field *f)
{
	if (f->lead || !(c.flags & flag_space) || !c.kind->is_integer || f->sign)
		return;
	if (f->pad_zeros)
		f->pad_zeros--;
	else if (f->trail)
		f->trail--;
	f->lead = 1;
}

} // namespace vx::detail
