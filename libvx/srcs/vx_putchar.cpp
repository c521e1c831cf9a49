/*
 * Writes one character to standard output, as vx_putchar_fd on descriptor 1.
 */
#include "libvx.h"

void vx_putchar(char c)
{
	vx_putchar_fd(c, 1);
}
