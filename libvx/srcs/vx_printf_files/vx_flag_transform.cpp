#include <algorithm>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// Zeros up to precision digits, after the sign of a negative number: only
// counted, the zeros are written with the field.
size_t precision_zeros(const char *print, int precision)
{
	size_t digits = vx_strlen(print) - (*print == '-');

	if (precision <= 0 || static_cast<size_t>(precision) <= digits)
		return 0;
	return static_cast<size_t>(precision) - digits;
}

void vx_precision(const conversion &c, field *f)
{
	if (!c.precision)
		return;
	int precision = *c.precision;
	char *print = f->text.get();
	size_t len = vx_strlen(print);
	if (precision == 0 && vx_strcmp(print, "0") == 0)
		*print = '\0';
	else if (c.kind->is_string)
		print[precision <= 0 ? 0 : std::min(len, static_cast<size_t>(precision))] = '\0';
	else if (c.kind->is_integer)
		f->precision_zeros = precision_zeros(print, precision);
}

// Pads the field to width bytes: spaces in front, spaces behind with '-',
// or with '0' zeros between the prefix and sign in front and the rest.
void vx_width(const conversion &c, field *f)
{
	size_t len = f->length + f->precision_zeros;

	if (c.width <= 0 || static_cast<size_t>(c.width) <= len)
		return;
	size_t pad = static_cast<size_t>(c.width) - len;
	if (c.flags & flag_left)
		f->trail = pad;
	else if (c.flags & flag_zero)
		f->pad_zeros = pad;
	else
		f->lead = pad;
}

} // namespace

// A new string of front followed by print; print is released in every
// case (vx_concat_free also takes a failed copy of front).
owned_str put_in_front(const char *front, owned_str print)
{
	return owned_str(vx_concat_free(vx_strdup(front), print.release()));
}

// The NUL character is known once precision has had its say (%.0c of '0'
// is one too); sign and prefix are measured around the steps that put
// them in front, so that width and space know where the number begins.
field vx_flag_transform(const conversion &c, owned_str print)
{
	field f;

	f.text = std::move(print);
	vx_precision(c, &f);
	const bool nul = !*f.text && c.kind->is_char;
	if (!(f.text = vx_plus(c, std::move(f.text))))
		return f;
	f.sign = *f.text == '+' || *f.text == '-';
	const size_t bare = vx_strlen(f.text.get());
	if (!(f.text = vx_sharp(c, std::move(f.text), f.precision_zeros)))
		return f;
	if (c.kind->character == 'p' && !(f.text = put_in_front("0x", std::move(f.text))))
		return f;
	f.length = vx_strlen(f.text.get());
	f.head = f.length - bare + f.sign;
	f.length += nul;
	vx_width(c, &f);
	vx_space(c, &f);
	return f;
}

} // namespace vx::detail
