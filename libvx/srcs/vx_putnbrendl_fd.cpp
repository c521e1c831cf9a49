/*
 * The newline is a write of its own, so another writer's output can come before it.
 */
#include "libvx.h"

void vx_putnbrendl_fd(int n, int fd)
{
	vx_putnbr_fd(n, fd);
	vx_putchar_fd('\n', fd);
}
