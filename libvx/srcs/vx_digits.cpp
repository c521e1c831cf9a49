// Bases and the digits of numbers for the number text and the number
// output alike, so they live in no one routine's file.

#include "vx_internal.h"

namespace vx::detail {

namespace {

bool is_sign(char c)
{
	return c == '-' || c == '+';
}

// Space, DEL, the control characters and every byte from 0x80 up.
bool is_unprintable_or_space(char c)
{
	return c == 127 || static_cast<signed char>(c) <= ' ';
}

} // namespace

bool is_base(const char *base, base_rule rule)
{
	size_t i;

	for (i = 0; base[i]; i++) {
		if (vx_strchr(base + i + 1, base[i]) || is_sign(base[i]))
			return false;
		if (rule == base_rule::number_text && is_unprintable_or_space(base[i]))
			return false;
	}
	return i >= 2;
}

char *digits_before(char *end, unsigned long n, const char *base, unsigned long radix)
{
	do {
		*--end = base[n % radix];
		n /= radix;
	} while (n);
	return end;
}

void put_number(int n, const char *base, unsigned long radix, int fd)
{
	char digits[digits_room];
	char *end = digits + sizeof digits;
	long wide = n;	// widened first, so that -2^31 can be negated

	if (wide < 0) {
		vx_putchar_fd('-', fd);
		wide = -wide;
	}
	for (char *at = digits_before(end, static_cast<unsigned long>(wide), base, radix); at < end; at++)
		vx_putchar_fd(*at, fd);
}

} // namespace vx::detail
