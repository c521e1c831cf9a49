#include "vx_internal.h"

// Both inputs are released on every path, so a caller can chain calls
// without keeping track of which step failed: a null input (an earlier
// failure) or a failed allocation gives null and leaves nothing behind.
char *vx_concat_free(char *str1, char *str2)
{
	vx::owned_str head(str1);
	vx::owned_str tail(str2);
	size_t len1, len2;
	char *joined;

	if (!head || !tail)
		return nullptr;
	len1 = vx_strlen(str1);
	len2 = vx_strlen(str2);
	joined = vx_strnew(len1 + len2);
	if (!joined)
		return nullptr;
	vx_memmove(joined, str1, len1);
	vx_memmove(joined + len1, str2, len2);
	return joined;
}
