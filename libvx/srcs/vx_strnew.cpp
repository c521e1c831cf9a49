#include <cstdint>

#include "libvx.h"

char *vx_strnew(size_t size)
{
	if (size == SIZE_MAX)	// size + 1 would wrap to an empty block
		return nullptr;
	return static_cast<char *>(vx_memalloc(size + 1));
}
