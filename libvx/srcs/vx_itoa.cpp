#include "vx_internal.h"

char *vx_itoa(long n)
{
	// The magnitude is taken in unsigned arithmetic: -LONG_MIN does not
	// fit in a long.
	unsigned long magnitude = static_cast<unsigned long>(n);

	if (n < 0)
		magnitude = 0ul - magnitude;
	return vx::detail::decimal_2_base(magnitude, vx::detail::decimal_digits, n < 0).release();
}
