/*
 * Gathers pointers to the caller's strings in an iovec array on the stack; the usage and version
 * lines both go out through write_pieces.
 */
#include "usage.h"

#include <string.h>

#include "write_all.h"

constexpr int most_pieces = 16;

const char *invoked_as(int ac, char *const *av, const char *fallback)
{
	return ac > 0 && av[0] && av[0][0] ? av[0] : fallback;
}

void write_pieces(int fd, std::initializer_list<const char *> pieces)
{
	struct iovec parts[most_pieces];
	int count = 0;

	// The const_cast only meets iovec's type: a write reads these bytes.
	for (const char *piece : pieces)
		if (count < most_pieces)
			parts[count++] = {const_cast<char *>(piece), strlen(piece)};
	// Help, usage and version that cannot be written have nowhere else to
	// go.
	write_all(fd, parts, count);
}

void write_usage(int fd, const char *program, const char *operands)
{
	write_pieces(fd, {"usage: ", program, operands, "\n"});
}

const char *program_name(const char *program)
{
	const char *slash = strrchr(program, '/');

	// "/usr/bin/vx-client" gives "vx-client"; without a slash the whole name comes back, and
	// either way the result points into program.
	return slash ? slash + 1 : program;
}

void write_version(const char *program)
{
	write_pieces(1, {program_name(program), " (vx) ", VX_VERSION, "\n"});
}
