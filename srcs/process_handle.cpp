#include "process_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// Called through syscall: not every C library has the wrappers, and some
// declare them without C linkage.
static int pidfd_open(pid_t pid)
{
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

static int pidfd_send_signal(int pidfd, int sig)
{
	return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

t_process follow(pid_t pid)
{
	t_process process = {pid, pid > 0 ? pidfd_open(pid) : -1};

	if (pid <= 0)
		errno = ESRCH;
	if (process.pidfd >= 0 && has_exited(process)) {
		release(process);
		errno = ESRCH;
	}
	return process;
}

// A pidfd polls readable once its process has exited.
bool has_exited(const t_process &process)
{
	struct pollfd exit = {process.pidfd, POLLIN, 0};

	return poll(&exit, 1, 0) == 1 && (exit.revents & POLLIN);
}

bool send_signal(const t_process &process, int sig)
{
	return pidfd_send_signal(process.pidfd, sig) == 0;
}

void release(t_process &process)
{
	if (process.pidfd >= 0)
		close(process.pidfd);
	process.pidfd = -1;
}

// The state is the field after the command's name, which is in
// parentheses and may itself hold any character: the last ')' ends it.
bool is_stopped(pid_t pid)
{
	char path[32], stat[512];

	snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t got = read(fd, stat, sizeof stat - 1);
	close(fd);
	if (got <= 0)
		return false;
	stat[got] = '\0';
	const char *end = strrchr(stat, ')');
	return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}
