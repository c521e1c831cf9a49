#include "vx_internal.h"

void vx_putnbr_fd(int n, int fd)
{
	vx::detail::put_number(n, "0123456789", 10, fd);
}
