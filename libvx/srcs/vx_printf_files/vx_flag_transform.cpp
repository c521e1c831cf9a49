#include "vx_printf_internal.h"

// Flags, width and precision are not applied yet: the text goes out as
// converted.
char *vx_flag_transform(char *s, char *print, char *type, int *size)
{
	(void)s;
	(void)type;
	*size = static_cast<int>(vx_strlen(print));
	return print;
}
