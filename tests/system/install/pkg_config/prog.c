#include <libvx.h>
#include <stdlib.h>

/* A C program built with nothing but pkg-config's flags. */
int main(void)
{
	char *n = vx_itoa(-42);
	int written;

	if (!n)
		return 1;
	written = vx_printf("%s|%5.2s|%x\n", n, "pkg-config", 255u);
	free(n);
	return written == 13 ? 0 : 1;
}
