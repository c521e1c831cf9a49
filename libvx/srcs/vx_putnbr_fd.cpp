#include "libvx.h"

static void put_magnitude(unsigned long n, int fd)
{
	if (n > 9)
		put_magnitude(n / 10, fd);
	vx_putchar_fd(static_cast<char>('0' + n % 10), fd);
}

void vx_putnbr_fd(int n, int fd)
{
	long wide = n;	// widened first, so that -2^31 can be negated

	if (wide < 0) {
		vx_putchar_fd('-', fd);
		wide = -wide;
	}
	put_magnitude(static_cast<unsigned long>(wide), fd);
}
