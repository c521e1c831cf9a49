/*
 * Gives n as decimal text; release() leaves the caller owning the block.
 */
#include "vx_internal.h"

char *vx_utoa(unsigned long n)
{
	return vx::detail::decimal_2_base(n, vx::detail::decimal_digits, false).release();
}
