#include "libvx.h"

void *vx_memset(void *b, int c, size_t len)
{
	unsigned char *p = static_cast<unsigned char *>(b);

	while (len--)
		*p++ = static_cast<unsigned char>(c);
	return b;
}
