#include <cerrno>
#include <unistd.h>

#include "vx_printf_internal.h"

namespace vx::detail {

// An interrupted write wrote nothing and is made again.  A write that
// takes no byte and gives no error would leave the caller's -1 without a
// reason: it is an I/O error.
bool put_byte(char c)
{
	ssize_t written;

	do
		written = write(1, &c, 1);
	while (written < 0 && errno == EINTR);
	if (written == 0)
		errno = EIO;
	return written == 1;
}

} // namespace vx::detail
