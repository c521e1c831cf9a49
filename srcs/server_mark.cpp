#include "server_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The link /proc/PID/fd shows for the mark: a memfd's name, prefixed and
// marked deleted by the kernel.
static const char mark_name[] = "vx-server";
static const char mark_link[] = "/memfd:vx-server (deleted)";

bool hold_mark(void)
{
	return memfd_create(mark_name, MFD_CLOEXEC) >= 0;
}

// The number of pid's descriptor that holds the mark, or -1.
static int mark_fd(pid_t pid)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
	DIR *fds = opendir(path);
	if (!fds)
		return -1;
	int found = -1;
	for (struct dirent *fd; found < 0 && (fd = readdir(fds));) {
		char link[sizeof path + sizeof fd->d_name], target[sizeof mark_link];
		if (fd->d_name[0] == '.')
			continue;
		snprintf(link, sizeof link, "%s/%s", path, fd->d_name);
		ssize_t length = readlink(link, target, sizeof target);
		if (length == static_cast<ssize_t>(sizeof mark_link - 1) &&
		    !memcmp(target, mark_link, sizeof mark_link - 1))
			found = atoi(fd->d_name);
	}
	closedir(fds);
	return found;
}

bool has_mark(pid_t pid)
{
	return mark_fd(pid) >= 0;
}

int open_mark(pid_t pid)
{
	int fd = mark_fd(pid);
	char path[64];

	if (fd < 0)
		return -1;
	snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(pid), fd);
	return open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
}
