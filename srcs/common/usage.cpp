#include "usage.h"

#include <errno.h>
#include <string.h>
#include <sys/uio.h>

namespace {

constexpr int most_pieces = 16;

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

} // namespace

const char *invoked_as(int ac, char *const *av, const char *fallback)
{
	return ac > 0 && av[0] && av[0][0] ? av[0] : fallback;
}

// A short write is finished rather than cut; one retried after a signal.
void write_pieces(int fd, std::initializer_list<const char *> pieces)
{
	struct iovec parts[most_pieces];
	int count = 0;

	for (const char *piece : pieces)
		if (count < most_pieces)
			parts[count++] = {const_cast<char *>(piece), strlen(piece)};
	for (int at = 0; at < count;) {
		ssize_t written = writev(fd, parts + at, count - at);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return;
		at = skip_written(parts, count, at, static_cast<size_t>(written));
	}
}

void write_usage(int fd, const char *program, const char *operands)
{
	write_pieces(fd, {"usage: ", program, operands, "\n"});
}

const char *program_name(const char *program)
{
	const char *slash = strrchr(program, '/');

	return slash ? slash + 1 : program;
}

void write_version(const char *program)
{
	write_pieces(1, {program_name(program), " (vx) ", VX_VERSION, "\n"});
}
