#include <cerrno>
#include <unistd.h>

#include "vx_printf_internal.h"

namespace vx::detail {

// An interrupted write wrote nothing and is made again.
bool put_byte(char c)
{
	ssize_t written;

	do
		written = write(1, &c, 1);
	while (written < 0 && errno == EINTR);
	return written == 1;
}

} // namespace vx::detail
