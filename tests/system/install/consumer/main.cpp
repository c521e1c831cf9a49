#include <libvx.h>

extern "C" int from_c(const char *text);

int main()
{
	int written = from_c("seven");

	vx_putnbrendl(written);
	// Goes through the helpers whose names own_names.cpp also defines.
	if (vx_printf("%s %u %d %c\n", "from C++", 7u, -3, 'q') != 16)
		return 1;
	return 0;
}
