#include <unistd.h>

#include "libvx.h"

void vx_putchar_fd(char c, int fd)
{
	// Output is unbuffered by design; a failed write has nowhere to be reported.
	(void)!write(fd, &c, 1);
}
