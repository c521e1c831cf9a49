#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

constexpr const char lower_hex[] = "0123456789abcdef";
constexpr const char upper_hex[] = "0123456789ABCDEF";

// In the order the type word is searched: when it holds more than one of
// these, the first row wins, whatever the order in the type word.  '#'
// writes "0X" in front of any conversion other than x, o, b and B; octal
// takes the one '0' its digits need to begin with one.  The floating
// point conversions, %n and %m have no row: a call that asks for one
// fails.
constexpr conversion_kind kinds[] = {
	// character, argument, with a long modifier, signed, integer, string, char, digits, '#'
	{'d', argument::int32, argument::int64, true, true, false, false, decimal_digits, "0X"},
	{'i', argument::int32, argument::int64, true, true, false, false, decimal_digits, "0X"},
	{'c', argument::int32, argument::int64, false, false, false, true, nullptr, "0X"},
	{'C', argument::int32, argument::int64, false, false, false, true, nullptr, "0X"},
	{'u', argument::uint32, argument::uint64, false, true, false, false, decimal_digits, "0X"},
	{'x', argument::uint32, argument::uint64, false, true, false, false, lower_hex, "0x"},
	{'X', argument::uint32, argument::uint64, false, true, false, false, upper_hex, "0X"},
	{'o', argument::uint32, argument::uint64, false, true, false, false, "01234567", "0"},
	{'b', argument::uint32, argument::uint64, false, true, false, false, "01", "0b"},
	{'B', argument::uint32, argument::uint64, false, true, false, false, "01", "0B"},
	{'p', argument::pointer, argument::pointer, false, false, false, false, lower_hex, "0X"},
	{'s', argument::pointer, argument::wide_string, false, false, true, false, nullptr, "0X"},
	{'S', argument::wide_string, argument::wide_string, false, false, true, false, nullptr, "0X"},
	{'%', argument::none, argument::none, false, false, false, false, nullptr, "0X"},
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

// A character keeps only the low byte, so a NUL character gives the empty
// text.
owned_str conv_i(const conversion_kind &kind, long i)
{
	if (!kind.is_char)
		return owned_str(vx_itoa(i));
	owned_str text(vx_strdup("0"));
	if (text)
		text.get()[0] = static_cast<char>(i);
	return text;
}

// The digits come without leading zeros and without a prefix; the prefixes
// are added by the flag transforms.
owned_str conv_u(const conversion_kind &kind, unsigned long i)
{
	if (kind.character == 's') {
		const char *str = reinterpret_cast<const char *>(i);
		return owned_str(vx_strdup(str ? str : "(null)"));
	}
	owned_str text(vx_utoa(i));
	if (!text || kind.digits == decimal_digits)
		return text;
	char *converted = vx_convertbase_free(text.get(), decimal_digits, kind.digits);
	if (converted)
		text.release();
	return owned_str(converted);
}

// The C locale writes a wide character of a string as its one byte when
// it is ASCII, and no other.
bool narrow_char(wchar_t wide, char *narrow)
{
	if (wide < 0 || wide > 0x7f) {
		errno = EILSEQ;
		return false;
	}
	*narrow = static_cast<char>(wide);
	return true;
}

// Only the characters the precision lets through are converted, as the C
// library does: one the C locale cannot write fails the call only when it
// would have been written.  A null pointer is "(null)", like a narrow one.
owned_str conv_wide_string(const wchar_t *wide, const std::optional<int> &precision)
{
	if (!wide)
		return owned_str(vx_strdup("(null)"));
	size_t length = 0;
	size_t limit = precision && *precision >= 0 ? static_cast<size_t>(*precision) : SIZE_MAX;
	while (length < limit && wide[length])
		length++;
	owned_str text(vx_strnew(length));
	if (!text)
		return nullptr;
	for (size_t i = 0; i < length; i++)
		if (!narrow_char(wide[i], text.get() + i))
			return nullptr;
	return text;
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

// The type word of a conversion is its run of modifiers and its
// conversion character: a run of two or more modifiers is one only when
// it is made of 'h' and 'l'.
bool is_known_run(const char *type)
{
	return vx_strlen(type) <= 2 || !vx_strchrset(type, added_modifiers);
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
	c.is_long = vx_strchrset(type, long_modifiers) != nullptr;
	if (!is_known_run(type))
		return c;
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
	const conversion_kind &kind = *c.kind;

	switch (c.is_long ? kind.wide : kind.narrow) {
	case argument::int32:
		return conv_i(kind, va_arg(*ap, int));
	case argument::int64:
		return conv_i(kind, va_arg(*ap, long));
	case argument::uint32:
		return conv_u(kind, va_arg(*ap, unsigned int));
	case argument::uint64:
		return conv_u(kind, va_arg(*ap, unsigned long));
	case argument::pointer:
		// Read as a pointer, then taken as a 64-bit number.
		return conv_u(kind, reinterpret_cast<std::uintptr_t>(va_arg(*ap, void *)));
	case argument::wide_string:
		return conv_wide_string(va_arg(*ap, const wchar_t *), c.precision);
	case argument::none:
		break;
	}
	return owned_str(vx_strdup("%"));
}

} // namespace vx::detail
