/*
 * Fills a heap buffer from a descriptor until end of file, doubling it as needed.
 */
#include "whole_file.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

// The buffer grows until a read finds the end.
char *read_whole(int fd, size_t *length)
{
	size_t room = 4096, used = 0;
	char *text = static_cast<char *>(malloc(room));

	while (text) {
		// One byte stays free for the terminator: a room of 4096 holds 4095 bytes, then doubles.
		if (used + 1 == room) {
			char *bigger = static_cast<char *>(realloc(text, room * 2));
			if (!bigger)
				break;
			text = bigger;
			room *= 2;
		}
		ssize_t got = read(fd, text + used, room - 1 - used);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			break;
		if (got == 0) {
			text[used] = '\0';
			*length = used;
			return text;
		}
		used += static_cast<size_t>(got);
	}
	// Kept aside, since free may change errno.
	int err = errno;
	free(text);
	errno = err;
	return nullptr;
}
