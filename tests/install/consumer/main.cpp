/*
 * Exits 0 only if vx_printf returns 11: "from C++ 7" and its newline.
 */
#include <libvx.h>

extern "C" int from_c(const char *text);

int main()
{
	int written = from_c("seven");

	vx_putnbrendl(written);
	return vx_printf("%s %u\n", "from C++", 7u) == 11 ? 0 : 1;
}
