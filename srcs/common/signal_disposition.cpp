#include "signal_disposition.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

// How many looks settle a process caught between its mask and its wait.
constexpr int looks = 3;

// Signals whose default is to end the process and that a message server
// has no reason to catch.  Shells and cleanup-and-re-raise handlers catch
// nearly all of them, and the user signals along with them, only to die
// of each once they have cleaned up.  SIGINT is left out (many programs
// catch Ctrl-C alone), and so are SIGSEGV, SIGBUS and SIGFPE, which the
// sanitizers catch in any program they build.
constexpr int no_reason_to_catch[] = {
	SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGPIPE, SIGALRM,
	SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
};
// More than half of them caught tells a catch-all from a server that
// also cleans up on SIGTERM or SIGHUP.
constexpr int catch_all_from = 7;

bool catches_nearly_all(signal_set caught)
{
	int count = 0;

	for (int sig : no_reason_to_catch)
		count += has(caught, sig);
	return count >= catch_all_from;
}

struct signalfd_wanted {
	pid_t pid;
	int sig;
};

// A descriptor closed, or a process gone, while it is looked at takes
// nothing: the pidfd tells the one from the other.
finding is_signalfd_for(const char *fd, const char *link, void *context)
{
	const signalfd_wanted &wanted = *static_cast<const signalfd_wanted *>(context);
	char name[300];
	signal_set set;

	if (strcmp(link, "anon_inode:[signalfd]"))
		return {found::no, 0};
	snprintf(name, sizeof name, "fdinfo/%s", fd);
	char *info = read_proc(wanted.pid, name);
	if (!info)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	bool parsed = parse_signalfd_mask(info, &set);
	free(info);
	if (!parsed)
		return {found::cannot_tell, 0};
	return {has(set, wanted.sig) ? found::yes : found::no, 0};
}

finding has_signalfd_for(pid_t pid, int sig)
{
	signalfd_wanted wanted = {pid, sig};

	return find_descriptor(pid, is_signalfd_for, &wanted);
}

bool is_wait_call(long number)
{
#ifdef SYS_rt_sigtimedwait_time64
	if (number == SYS_rt_sigtimedwait_time64)
		return true;
#endif
	return number == SYS_rt_sigtimedwait;
}

// Whether pid sleeps in sigtimedwait (sigwait, sigwaitinfo) for sig.  One
// that has left the call since wchan named it waits for nothing.
finding waits_in_sigtimedwait_for(pid_t pid, int sig)
{
	char *wchan = read_proc(pid, "wchan");
	if (!wchan)
		return failed_read(errno);
	bool asleep_there = strstr(wchan, "sigtimedwait");
	free(wchan);
	if (!asleep_there)
		return {found::no, 0};
	char *text = read_proc(pid, "syscall");
	if (!text)
		return failed_read(errno);
	blocked_call call;
	bool in_call = parse_blocked_call(text, &call) && is_wait_call(call.number);
	free(text);
	if (!in_call)
		return {found::no, 0};
	// The kernel's set, the call's first argument: bit sig - 1 for sig.
	signal_set waited;
	finding read = read_memory(pid, call.args[0], &waited, sizeof waited);
	if (read.is != found::yes)
		return read;
	return {has(waited, sig) ? found::yes : found::no, 0};
}

verdict from_failure(const finding &failure)
{
	return {failure.is == found::gone ? disposition::gone : disposition::cannot_tell, failure.err};
}

} // namespace

disposition disposition_of(const process_status &status, int sig, bool waiting)
{
	if (status.kernel_thread)
		return disposition::kernel_thread;
	if (!status.has_signals)
		return disposition::cannot_tell;
	if (has(status.caught, sig) && catches_nearly_all(status.caught))
		return disposition::catches_all;
	if (has(status.caught, sig) || waiting)
		return disposition::takes;
	if (has(status.blocked, sig))
		return disposition::blocks;
	if (has(status.ignored, sig))
		return disposition::ignores;
	return disposition::dies;
}

verdict signal_disposition(pid_t pid, int sig, bool wait_counts)
{
	process_status status;

	if (!read_status(pid, &status))
		return from_failure(failed_read(errno));
	disposition seen = disposition_of(status, sig, false);
	if (seen == disposition::cannot_tell)
		return {seen, 0};
	if (seen != disposition::blocks && seen != disposition::dies)
		return {seen, 0};
	// A signalfd takes only a signal that is blocked.
	finding waits = {found::no, 0};
	if (seen == disposition::blocks)
		waits = has_signalfd_for(pid, sig);
	if (waits.is == found::no && wait_counts)
		waits = waits_in_sigtimedwait_for(pid, sig);
	if (waits.is == found::gone || waits.is == found::cannot_tell)
		return from_failure(waits);
	return {disposition_of(status, sig, waits.is == found::yes), 0};
}

verdict settled_disposition(pid_t pid, int sig)
{
	verdict seen = signal_disposition(pid, sig);

	for (int look = 1; look < looks && (seen.seen == disposition::dies ||
					    seen.seen == disposition::blocks);
	     look++)
		seen = signal_disposition(pid, sig);
	return seen;
}

finding is_pending(pid_t pid, int sig)
{
	process_status status;

	if (!read_status(pid, &status))
		return failed_read(errno);
	if (!status.has_signals)
		return {found::cannot_tell, 0};
	return {has(status.pending, sig) ? found::yes : found::no, 0};
}

finding is_at_rest(pid_t pid)
{
	process_status status;

	if (!read_status(pid, &status))
		return failed_read(errno);
	if (!status.has_signals)
		return {found::cannot_tell, 0};
	if (has(status.pending, SIGUSR1) || has(status.pending, SIGUSR2))
		return {found::no, 0};
	char *wchan = read_proc(pid, "wchan");
	if (!wchan)
		return failed_read(errno);
	bool asleep = strstr(wchan, "sigtimedwait");
	free(wchan);
	return {asleep ? found::yes : found::no, 0};
}

bool is_stopped(pid_t pid)
{
	char state = read_state(pid);

	return state == 'T' || state == 't';
}
