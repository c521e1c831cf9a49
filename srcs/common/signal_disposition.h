#ifndef SIGNAL_DISPOSITION_H
#define SIGNAL_DISPOSITION_H

#include <sys/types.h>

#include "proc_reader.h"

// What a user signal sent to a process would do to it, as /proc shows.
// A signal it neither catches nor blocks kills it, unless it ignores it;
// either way it is no server and no sender that waits for an answer.
enum class disposition {
	takes,		// caught, or waited for (sigtimedwait, a signalfd)
	blocks,		// blocked, and not waited for now: it dies of it if
			// it unblocks it without having taken it
	cannot_tell,	// what /proc would have to show could not be read
	dies,		// the default action: it would be killed
	catches_all,	// caught with nearly every other signal, to be re-raised
	ignores,
	kernel_thread,
	gone,
};

// A look's verdict; err, when it could not tell, says why (reason()).
struct verdict {
	disposition seen;
	int err;
};

// How a process that /proc shows as status would take sig; waiting says
// that it waits for it (asleep in sigtimedwait with sig in the set it
// waits for, or holding a signalfd for it).  A pure function of what
// /proc said.
disposition disposition_of(const process_status &status, int sig, bool waiting);

// One look at pid.  A signalfd for sig counts as taking it; unless
// wait_counts is false, so does a wait in sigtimedwait for it.  A wait
// shows every signal it waits for as unblocked, and /proc does not say
// which they are: the set is read from the process's memory, where its
// system call (/proc/PID/syscall) points, as only the user who may trace
// the process can.  Every file the verdict needs must be read, or it
// cannot tell.
verdict signal_disposition(pid_t pid, int sig, bool wait_counts = true);
// Looks again while a look says that it would die: a process on its way
// into or out of its wait shows the signal unblocked but not yet the wait.
verdict settled_disposition(pid_t pid, int sig);

// Whether sig waits at pid, sent to it and not yet taken.
finding is_pending(pid_t pid, int sig);
// Whether a server that takes its bits with sigtimedwait has done with
// every bit sent to it: none pending, then asleep in its wait.  In that
// order: asleep after a look that found nothing pending, it has acted on,
// and answered, every bit it took before.
finding is_at_rest(pid_t pid);
// Whether /proc shows pid stopped (by a signal or a tracer); false when
// it cannot be read.
bool is_stopped(pid_t pid);

#endif
