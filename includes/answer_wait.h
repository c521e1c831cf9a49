#ifndef ANSWER_WAIT_H
#define ANSWER_WAIT_H

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include "monotonic.h"
#include "process_handle.h"

// A sender's wait for the answer to its bit: the client's, and the
// benchmark's floor, which must make the very same calls for it to stay a
// floor.  SIGUSR1 stays blocked and is taken with sigtimedwait.

enum class heard { answer, nothing, gone, error };

// Only kill names its sender truthfully: a queued signal can name anyone.
inline bool is_answer(const siginfo_t &info, pid_t from)
{
	return info.si_code == SI_USER && info.si_pid == from;
}

// Takes an answer that is already pending, dropping strays before it.
inline bool take_pending(const sigset_t *usr1, pid_t from)
{
	struct timespec none = {0, 0};
	siginfo_t info;

	while (sigtimedwait(usr1, &info, &none) == SIGUSR1)
		if (is_answer(info, from))
			return true;
	return false;
}

// Waits for from's answer to a bit sent at sent, until deadline, looking
// once a second whether from still exists; at each such look, look(now)
// may say what is due.  An answer that is already pending always wins over
// the clock and over from's end.
template <class Look>
heard wait_answer(const sigset_t *usr1, const t_process &from, const struct timespec &sent,
		  const struct timespec &deadline, Look &&look)
{
	struct timespec next_look = seconds_after(sent, 1);
	siginfo_t info;

	for (;;) {
		struct timespec left = time_until(has_passed(next_look, deadline) ? next_look : deadline);
		int sig = sigtimedwait(usr1, &info, &left);
		if (sig == SIGUSR1) {
			if (is_answer(info, from.pid))
				return heard::answer;
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return heard::error;
		struct timespec now = monotonic_now();
		if (has_passed(deadline, now))
			return take_pending(usr1, from.pid) ? heard::answer : heard::nothing;
		if (!has_passed(next_look, now))
			continue;
		if (has_exited(from))
			return take_pending(usr1, from.pid) ? heard::answer : heard::gone;
		look(now);
		next_look = seconds_after(now, 1);
	}
}

#endif
