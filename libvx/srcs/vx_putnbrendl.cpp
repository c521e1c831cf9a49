/*
 * Prints n and a newline on standard output through vx_putnbrendl_fd.
 */
#include "libvx.h"

void vx_putnbrendl(int n)
{
	vx_putnbrendl_fd(n, 1);
}
