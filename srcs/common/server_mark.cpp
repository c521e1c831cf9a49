#include "server_mark.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "proc_reader.h"

// The link /proc/PID/fd shows for the mark: a memfd's name, prefixed and
// marked deleted by the kernel.
static const char mark_name[] = "vx-server";
static const char mark_link[] = "/memfd:vx-server (deleted)";

bool hold_mark(void)
{
	return memfd_create(mark_name, MFD_CLOEXEC) >= 0;
}

// Keeps, in context, the number of the descriptor that holds the mark.
static bool is_mark(const char *fd, const char *link, void *context)
{
	if (strcmp(link, mark_link))
		return false;
	*static_cast<int *>(context) = atoi(fd);
	return true;
}

bool has_mark(pid_t pid)
{
	int fd;

	return find_descriptor(pid, is_mark, &fd);
}

int open_mark(pid_t pid)
{
	int fd;
	char path[64];

	if (!find_descriptor(pid, is_mark, &fd))
		return -1;
	snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
	return open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
}
