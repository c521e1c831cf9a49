#include "signal_disposition.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

bool is_signalfd_for(const char *fd, const char *link, void *context)
{
	const signalfd_wanted &wanted = *static_cast<const signalfd_wanted *>(context);
	char name[300];
	signal_set set;

	if (strcmp(link, "anon_inode:[signalfd]"))
		return false;
	snprintf(name, sizeof name, "fdinfo/%s", fd);
	char *info = read_proc(wanted.pid, name);
	bool takes = info && parse_signalfd_mask(info, &set) && has(set, wanted.sig);
	free(info);
	return takes;
}

bool has_signalfd_for(pid_t pid, int sig)
{
	signalfd_wanted wanted = {pid, sig};

	return find_descriptor(pid, is_signalfd_for, &wanted);
}

bool waits_for_signals(pid_t pid)
{
	char *wchan = read_proc(pid, "wchan");
	bool waits = wchan && strstr(wchan, "sigtimedwait");

	free(wchan);
	return waits;
}

} // namespace

disposition disposition_of(const process_status &status, int sig, bool waiting)
{
	if (status.kernel_thread)
		return disposition::kernel_thread;
	if (!status.has_signals)
		return disposition::unknown;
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

disposition signal_disposition(pid_t pid, int sig, bool wait_counts)
{
	process_status status;

	if (!read_status(pid, &status))
		return errno == ENOENT || errno == ESRCH ? disposition::gone : disposition::unknown;
	disposition seen = disposition_of(status, sig, false);
	if (seen != disposition::blocks && seen != disposition::dies)
		return seen;
	// A signalfd takes only a signal that is blocked.
	bool waiting = (seen == disposition::blocks && has_signalfd_for(pid, sig)) ||
		       (wait_counts && waits_for_signals(pid));
	return disposition_of(status, sig, waiting);
}

disposition settled_disposition(pid_t pid, int sig)
{
	disposition seen = signal_disposition(pid, sig);

	for (int look = 1; look < looks && (seen == disposition::dies || seen == disposition::blocks);
	     look++)
		seen = signal_disposition(pid, sig);
	return seen;
}

bool is_pending(pid_t pid, int sig)
{
	process_status status;

	return read_status(pid, &status) && status.has_signals && has(status.pending, sig);
}

bool is_at_rest(pid_t pid)
{
	process_status status;

	return read_status(pid, &status) && status.has_signals && !has(status.pending, SIGUSR1) &&
	       !has(status.pending, SIGUSR2) && waits_for_signals(pid);
}

bool is_stopped(pid_t pid)
{
	char state = read_state(pid);

	return state == 'T' || state == 't';
}
