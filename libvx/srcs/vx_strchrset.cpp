#include "libvx.h"

// The order of set decides which character wins, not the order of s: the
// question is "which of these, in this order of preference, does s hold".
char *vx_strchrset(const char *s, const char *set)
{
	for (; *set; set++)
		if (vx_strchr(s, *set))
			return const_cast<char *>(set);
	return nullptr;
}
