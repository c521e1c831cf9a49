#include <libvx.h>

/* Arguments that match their conversions compile without a word. */
int main(void)
{
	return vx_printf("%d %i %u %x %X %c %s %p %ld %lu %lx %5.2s %-*d %%\n", 1, 2, 3u, 4u, 5u,
			 'c', "s", (void *)0, 6L, 7UL, 8UL, "ab", 3, 9) < 0;
}
