#include <cstdint>

#include "libvx.h"

// Copies away from the overlap: downwards when the source lies below the
// destination, upwards otherwise.
void *vx_memmove(void *dst, const void *src, size_t len)
{
	unsigned char *d = static_cast<unsigned char *>(dst);
	const unsigned char *s = static_cast<const unsigned char *>(src);

	if (d == s)
		return dst;
	if (reinterpret_cast<uintptr_t>(s) < reinterpret_cast<uintptr_t>(d))
		while (len--)
			d[len] = s[len];
	else
		while (len--)
			*d++ = *s++;
	return dst;
}
