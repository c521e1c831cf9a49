#include "process_handle.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "proc_reader.h"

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

// ENOSYS where the kernel (or valgrind) does not know the call, EPERM
// where a sandbox's filter forbids it.  The call is tried for every
// process all the same: where there are none it fails at once.
static bool means_no_pidfds(int err)
{
	return err == ENOSYS || err == EPERM;
}

t_process follow(pid_t pid)
{
	t_process process = {pid, -1};

	if (pid <= 0) {
		errno = ESRCH;
		return process;
	}
	process.pidfd = pidfd_open(pid);
	if (process.pidfd < 0 && means_no_pidfds(errno))
		process.pidfd = by_number;
	if (is_followed(process) && has_exited(process)) {
		release(process);
		errno = ESRCH;
	}
	return process;
}

// A pidfd polls readable once its process has exited.  By number, a
// process is gone when nothing holds its PID or it is a zombie; a PID
// reused meanwhile cannot be told apart.
bool has_exited(const t_process &process)
{
	if (process.pidfd == by_number) {
		if (process.pid <= 0 || (kill(process.pid, 0) == -1 && errno == ESRCH))
			return true;
		return read_state(process.pid) == 'Z';
	}
	struct pollfd exit = {process.pidfd, POLLIN, 0};

	return poll(&exit, 1, 0) == 1 && (exit.revents & POLLIN);
}

bool send_signal(const t_process &process, int sig)
{
	if (process.pidfd == by_number)
		return process.pid > 0 && kill(process.pid, sig) == 0;
	return pidfd_send_signal(process.pidfd, sig) == 0;
}

void release(t_process &process)
{
	if (process.pidfd >= 0)
		close(process.pidfd);
	process.pidfd = -1;
}
