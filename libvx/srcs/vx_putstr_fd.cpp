#include <unistd.h>

#include "libvx.h"

// Unlike the character routines this writes the whole string at once: it is
// meant for messages, which should not be torn apart by other writers.
void vx_putstr_fd(const char *s, int fd)
{
	(void)!write(fd, s, vx_strlen(s));
}
