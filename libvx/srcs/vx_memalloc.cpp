#include <cstdlib>

#include "libvx.h"

void *vx_memalloc(size_t size)
{
	void *block;

	if (size == 0)
		return nullptr;
	block = std::malloc(size);
	if (block)
		vx_bzero(block, size);
	return block;
}
