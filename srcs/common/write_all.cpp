#include "write_all.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace {

// What is left of parts once written bytes have gone out: the index of
// the first part not wholly written, that part cut to what is left.
int skip_written(struct iovec *parts, int count, int at, size_t written)
{
	while (at < count && written >= parts[at].iov_len) {
		written -= parts[at].iov_len;
		at++;
	}
	if (at < count) {
		parts[at].iov_base = static_cast<char *>(parts[at].iov_base) + written;
		parts[at].iov_len -= written;
	}
	return at;
}

// Empty parts ahead are passed over, so that nothing left means done.
int skip_empty(const struct iovec *parts, int count, int at)
{
	while (at < count && parts[at].iov_len == 0)
		at++;
	return at;
}

// Whether the failure of a write is one to wait out, once fd takes more.
bool waited_out(int fd, int err)
{
	if (err == EINTR)
		return true;
	if (err != EAGAIN)
		return false;
	struct pollfd room = {fd, POLLOUT, 0};
	return poll(&room, 1, -1) != -1 || errno == EINTR;
}

// One part alone goes out with write, as readers of the system calls
// (strace, /proc/PID/syscall) expect of a line or a character.
ssize_t write_some(int fd, const struct iovec *parts, int count)
{
	if (count == 1)
		return write(fd, parts->iov_base, parts->iov_len);
	return writev(fd, parts, count);
}

} // namespace

int write_all(int fd, struct iovec *parts, int count)
{
	for (int at = skip_empty(parts, count, 0); at < count; at = skip_empty(parts, count, at)) {
		ssize_t done = write_some(fd, parts + at, count - at);
		if (done > 0)
			at = skip_written(parts, count, at, static_cast<size_t>(done));
		else if (done == 0)
			return EIO;	// nothing taken of something: it never will be
		else if (!waited_out(fd, errno))
			return errno;
	}
	return 0;
}

int write_all(int fd, const char *text, size_t size)
{
	struct iovec whole = {const_cast<char *>(text), size};

	return write_all(fd, &whole, 1);
}
