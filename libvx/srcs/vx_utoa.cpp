#include "vx_internal.h"

char *vx_utoa(unsigned long n)
{
	return vx::detail::decimal_2_base(n, "0123456789", 0).release();
}
