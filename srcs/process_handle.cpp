#include "process_handle.h"

#include <errno.h>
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
