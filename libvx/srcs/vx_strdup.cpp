/*
 * Copies a string, terminator included, into a malloc block that the caller must free.
 */
#include <cstdlib>

#include "libvx.h"

char *vx_strdup(const char *src)
{
	size_t len = vx_strlen(src);
	char *dup = static_cast<char *>(std::malloc(len + 1));

	if (!dup)
		return nullptr;
	return static_cast<char *>(vx_memmove(dup, src, len + 1));
}
