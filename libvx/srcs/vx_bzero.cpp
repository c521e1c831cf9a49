#include "libvx.h"

void vx_bzero(void *s, size_t n)
{
	vx_memset(s, 0, n);
}
