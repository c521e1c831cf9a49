#include <unistd.h>

#include "libvx.h"

int main(void)
{
	vx_putnbrendl(getpid());
	for (;;)
		pause();
}
