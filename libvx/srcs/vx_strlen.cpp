/*
 * Counts the bytes before the terminator: "" gives 0, null is not allowed.
 */
#include "libvx.h"

size_t vx_strlen(const char *str)
{
	const char *end = str;

	while (*end)
		end++;
	return static_cast<size_t>(end - str);
}
