#include <algorithm>
#include <climits>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// Leading zeros up to precision digits, after the sign of a negative number.
owned_str precision_int(owned_str print, int precision)
{
	size_t len = vx_strlen(print.get());
	size_t sign = *print == '-';

	if (precision <= 0 || static_cast<size_t>(precision) + sign <= len)
		return print;
	size_t want = static_cast<size_t>(precision) + sign;
	owned_str out(vx_strnew(want));
	if (!out)
		return nullptr;
	vx_memmove(out.get(), print.get(), sign);
	vx_memset(out.get() + sign, '0', want - len);
	vx_memmove(out.get() + want - (len - sign), print.get() + sign, len - sign);
	return out;
}

owned_str vx_precision(const conversion &c, owned_str print)
{
	if (!c.precision)
		return print;
	int precision = *c.precision;
	size_t len = vx_strlen(print.get());
	if (precision == 0 && vx_strcmp(print.get(), "0") == 0)
		*print = '\0';
	else if (c.kind->character == 's')
		print.get()[precision <= 0 ? 0 : std::min(len, static_cast<size_t>(precision))] = '\0';
	else if (c.kind->is_integer)
		return precision_int(std::move(print), precision);
	return print;
}

// Pads the len bytes of print to width bytes: spaces in front, spaces
// behind with '-', or with '0' zeros between the prefix and sign in front
// and the rest.
owned_str pad_to_width(owned_str print, size_t len, unsigned flags, int width, field_layout *field)
{
	size_t pad = static_cast<size_t>(width) - len;
	size_t at = 0;
	char fill = ' ';

	if (flags & flag_left) {
		at = len;
		field->trail = pad;
	} else if (flags & flag_zero) {
		at = std::min(len, field->prefix + field->sign);
		fill = '0';
		field->zeros = pad;
	}
	owned_str out(vx_strnew(static_cast<size_t>(width)));
	if (!out)
		return nullptr;
	vx_memmove(out.get(), print.get(), at);
	vx_memset(out.get() + at, fill, pad);
	vx_memmove(out.get() + at + pad, print.get() + at, len - at);
	return out;
}

// Sets size, the bytes to write: the width, or the text when it is
// longer.  The zero byte of a %c of the NUL character counts as the text's
// last byte.
owned_str vx_width(const conversion &c, owned_str print, int *size, field_layout *field)
{
	size_t len = vx_strlen(print.get()) + field->nul;

	// The size is an int: a longer text cannot be reported.
	if (len > INT_MAX)
		return nullptr;
	if (c.width <= 0 || static_cast<size_t>(c.width) <= len) {
		*size = static_cast<int>(len);
		return print;
	}
	*size = c.width;
	return pad_to_width(std::move(print), len, c.flags, c.width, field);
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
owned_str vx_flag_transform(const conversion &c, owned_str print, int *size)
{
	field_layout field{};

	if (!(print = vx_precision(c, std::move(print))))
		return nullptr;
	field.nul = !*print && c.kind->character == 'c';
	if (!(print = vx_plus(c, std::move(print))))
		return nullptr;
	field.sign = *print == '+' || *print == '-';
	size_t bare = vx_strlen(print.get());
	if (!(print = vx_sharp(c, std::move(print))))
		return nullptr;
	if (c.kind->character == 'p' && !(print = put_in_front("0x", std::move(print))))
		return nullptr;
	field.prefix = vx_strlen(print.get()) - bare;
	if (!(print = vx_width(c, std::move(print), size, &field)))
		return nullptr;
	return vx_space(c, std::move(print), size, &field);
}

} // namespace vx::detail
