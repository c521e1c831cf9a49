/*
 * Prints an int in decimal on fd through the shared put_number.
 */
#include "vx_internal.h"

void vx_putnbr_fd(int n, int fd)
{
	vx::detail::put_number(n, vx::detail::decimal_digits, 10, fd);
}
