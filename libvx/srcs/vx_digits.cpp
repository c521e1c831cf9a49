// The digits of numbers for the number text and the number output alike,
// so they live in no one routine's file.

#include "vx_internal.h"

namespace vx::detail {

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
