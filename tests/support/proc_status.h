#ifndef PROC_STATUS_H
#define PROC_STATUS_H

#include <chrono>
#include <ctime>
#include <string>
#include <sys/types.h>

using namespace std::chrono_literals;

// One field of /proc/PID/status, such as "State" or "SigPnd"; empty when
// the process or the field is not there.
std::string proc_status(pid_t pid, const std::string &field);

// Whether sig is pending for the process, to itself or to its thread group.
bool signal_pending(pid_t pid, int sig);

// The system call the process sleeps in, as /proc/PID/syscall shows it;
// -1 when it runs or is gone.
long system_call_in(pid_t pid);

// Whether the process has gone to sleep in the system call number call.
// The call is shown also while a process preempted on its way into the
// sleep waits to run again, and sleeps only then, a voluntary switch
// later; the kernel names the function it sleeps in (wchan) only once it
// is off the run queue.
bool asleep_in(pid_t pid, long call);

// Polls pred every millisecond until it holds; false after timeout.
template <class Pred>
bool eventually(Pred &&pred, std::chrono::milliseconds timeout = 30s)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;

	while (!pred()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		struct timespec nap = {0, 1000000};
		nanosleep(&nap, nullptr);
	}
	return true;
}

#endif
