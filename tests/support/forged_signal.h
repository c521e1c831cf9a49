#ifndef FORGED_SIGNAL_H
#define FORGED_SIGNAL_H

#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// Sends sig to pid as a queued signal that claims to come from claimed:
// any process of the same user may do this.
inline int forge(pid_t pid, int sig, pid_t claimed)
{
	siginfo_t info = {};

	if (pid <= 0)
		return -1;
	info.si_signo = sig;
	info.si_code = SI_QUEUE;
	info.si_pid = claimed;
	info.si_uid = getuid();
	return static_cast<int>(syscall(SYS_rt_sigqueueinfo, pid, sig, &info));
}

#endif
