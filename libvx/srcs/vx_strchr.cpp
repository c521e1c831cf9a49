#include "libvx.h"

// The terminator counts as part of the string, so c == 0 finds it.  Each
// character is compared by its signed value.
char *vx_strchr(const char *s, int c)
{
	for (;; s++) {
		if (static_cast<signed char>(*s) == c)
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}
