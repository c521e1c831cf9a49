/*
 * Prints nbr on standard output with base's characters as digits, their count being the radix:
 * "01" gives binary. A base that is_base rejects prints nothing.
 */
#include "vx_internal.h"

void vx_putnbrbase(int nbr, const char *base)
{
	using namespace vx::detail;

	if (is_base(base, base_rule::number_output))
		put_number(nbr, base, vx_strlen(base), 1);
}
