#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// In the order the type word is searched: when it holds more than one of
// these, the first row wins, whatever the order in the type word.
// Columns: character, argument without 'l', with 'l', signed, integer.
constexpr conversion_kind kinds[] = {
	{'d', argument::int32, argument::int64, true, true},
	{'i', argument::int32, argument::int64, true, true},
	{'c', argument::int32, argument::int64, false, false},
	{'u', argument::uint32, argument::uint64, false, true},
	{'x', argument::uint32, argument::uint64, false, true},
	{'X', argument::uint32, argument::uint64, false, true},
	{'p', argument::pointer, argument::pointer, false, false},
	{'s', argument::pointer, argument::pointer, false, false},
	{'%', argument::none, argument::none, false, false},
};

// The bit of each flag character, indexed by the character; "'" and every
// other character have none.
constexpr auto flag_bits = [] {
	std::array<unsigned, 256> bits{};
	bits['#'] = flag_sharp;
	bits['0'] = flag_zero;
	bits['-'] = flag_left;
	bits[' '] = flag_space;
	bits['+'] = flag_plus;
	return bits;
}();

// Replaces the first '*' of string by the decimal text of nbr.  On failure
// string is left as it was.
bool vx_expand_star(int nbr, owned_str &string)
{
	char *star = vx_strchr(string.get(), '*');

	if (!star)
		return true;
	owned_str n(vx_itoa(nbr));
	if (!n)
		return false;
	size_t head = static_cast<size_t>(star - string.get());
	size_t len = vx_strlen(n.get());
	// The '*' gives way, so the two lengths hold the terminator as well.
	owned_str expanded(static_cast<char *>(vx_memalloc(len + vx_strlen(string.get()))));
	if (!expanded)
		return false;
	vx_memmove(expanded.get(), string.get(), head);
	vx_memmove(expanded.get() + head, n.get(), len);
	vx_memmove(expanded.get() + head + len, star + 1, vx_strlen(star + 1));
	string = std::move(expanded);
	return true;
}

// 'c' keeps only the low byte, so a NUL character gives the empty text.
owned_str conv_i(char c, long i)
{
	if (c != 'c')
		return owned_str(vx_itoa(i));
	owned_str text(vx_strdup("0"));
	if (text)
		text.get()[0] = static_cast<char>(i);
	return text;
}

// Hexadecimal text has no leading zeros and no prefix; the prefixes are
// added by the flag transforms.
owned_str conv_u(char c, unsigned long i)
{
	if (c == 's') {
		const char *str = reinterpret_cast<const char *>(i);
		return owned_str(vx_strdup(str ? str : "(null)"));
	}
	owned_str text(vx_utoa(i));
	if (!text || c == 'u')
		return text;
	char *converted = vx_convertbase_free(text.get(), decimal_digits,
					      c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef");
	if (converted)
		text.release();
	return owned_str(converted);
}

// A width or precision: digits, after the '-' of a negative star value
// for a precision.  Read whole, never wrapped, so that a field an int
// cannot hold is refused instead of read as some other number; empty then.
std::optional<int> read_field(const char *at)
{
	const bool negative = *at == '-';
	const int64_t limit = int64_t{INT_MAX} + negative;
	int64_t value = 0;

	for (at += negative; *at >= '0' && *at <= '9'; at++) {
		value = value * 10 + (*at - '0');
		if (value > limit)
			return std::nullopt;
	}
	return static_cast<int>(negative ? -value : value);
}

} // namespace

// The flag run follows the '%'; a negative star width has brought its '-'
// into it.  A precision turns the '0' flag off, so zero padding never
// meets it.
conversion read_conversion(const char *flags, const char *type)
{
	conversion c;
	const char *at = flags + (*flags == '%');

	for (; in_class(*at, flag_characters); at++)
		c.flags |= flag_bits[static_cast<unsigned char>(*at)];
	if (*at && *at != '.') {
		std::optional<int> width = read_field(at);
		c.fits = width.has_value();
		c.width = width.value_or(0);
	}
	if (const char *dot = vx_strchr(flags, '.')) {
		c.precision = read_field(dot + 1);
		c.fits = c.fits && c.precision.has_value();
		c.flags &= ~flag_zero;
	}
	c.is_long = vx_strchr(type, 'l') != nullptr;
	for (const conversion_kind &kind : kinds)
		if (vx_strchr(type, kind.character)) {
			c.kind = &kind;
			break;
		}
	return c;
}

// Stars are filled left to right, width before precision, and their
// arguments come before the conversion's own.
bool fill_stars(va_list *ap, owned_str &flags)
{
	while (vx_strchr(flags.get(), '*'))
		if (!vx_expand_star(va_arg(*ap, int), flags))
			return false;
	return true;
}

// The row of the conversion says which argument to take.
owned_str vx_convert(va_list *ap, const conversion &c)
{
	char character = c.kind->character;

	switch (c.is_long ? c.kind->wide : c.kind->narrow) {
	case argument::int32:
		return conv_i(character, va_arg(*ap, int));
	case argument::int64:
		return conv_i(character, va_arg(*ap, long));
	case argument::uint32:
		return conv_u(character, va_arg(*ap, unsigned int));
	case argument::uint64:
		return conv_u(character, va_arg(*ap, unsigned long));
	case argument::pointer:
		// Read as a pointer, then taken as a 64-bit number.
		return conv_u(character, reinterpret_cast<std::uintptr_t>(va_arg(*ap, void *)));
	case argument::none:
		break;
	}
	return owned_str(vx_strdup("%"));
}

} // namespace vx::detail
