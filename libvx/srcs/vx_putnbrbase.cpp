#include "libvx.h"

// A usable digit alphabet: two digits at least, none repeated, no sign.
// Spaces, control characters and high bytes are allowed as digits.
static int check(const char *base)
{
	size_t i;

	for (i = 0; base[i]; i++) {
		if (vx_strchr(base + i + 1, base[i]))
			return 0;
		if (base[i] == '-' || base[i] == '+')
			return 0;
	}
	return i >= 2;
}

static void put_digits(unsigned long n, const char *base, unsigned long radix)
{
	if (n >= radix)
		put_digits(n / radix, base, radix);
	vx_putchar(base[n % radix]);
}

void vx_putnbrbase(int nbr, const char *base)
{
	long wide = nbr;

	if (!check(base))
		return;
	if (wide < 0) {
		vx_putchar('-');
		wide = -wide;
	}
	put_digits(static_cast<unsigned long>(wide), base, vx_strlen(base));
}
