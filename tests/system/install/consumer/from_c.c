#include <libvx.h>

/* Compiled as C: the library's routines must have C linkage. */
int from_c(const char *text)
{
	vx_putnbrendl((int)vx_strlen(text));
	return vx_printf("%s-%i-%x-%c\n", text, -42, 255, 'z');
}
