#include "vx_internal.h"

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

void vx_putnbrbase(int nbr, const char *base)
{
	if (check(base))
		vx::detail::put_number(nbr, base, vx_strlen(base), 1);
}
