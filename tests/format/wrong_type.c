#include <libvx.h>

/* A string where %d wants an int: the compiler must say so. */
int main(void)
{
	return vx_printf("%d\n", "text");
}
