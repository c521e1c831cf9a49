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
// floor.  The signals waited for stay blocked and are taken from the
// kernel: SIGUSR1, the answer, and for a sender that takes it, SIGUSR2,
// the server's word that it closed the sender's message.  Woken by the
// wake timer's ticks (wake_timer.h), the wait is a plain sigwaitinfo;
// without them, each wait is a timed one.

enum class heard { answer, refused, nothing, gone, error };

// What a signal taken from the wait says: nothing, unless from sent it
// with kill (a queued signal can name anyone).
heard word_of(int sig, const siginfo_t &info, pid_t from);

// Takes a word that is already pending, dropping strays before it; nothing
// when none is there.
heard take_pending(const sigset_t *signals, pid_t from);

// The next signal of the wait: any at all when the timer's ticks wake it,
// else within what is left until due.
int next_word(const sigset_t *signals, bool ticked, const struct timespec &due, siginfo_t *info);

// How often a wait looks whether its sender still exists, unless its
// looks are wanted more often.
constexpr int answer_look_ms = 1000;

// Waits for from's answer to a bit sent at sent, until deadline, looking
// every look_ms whether from still exists; at each such look, look(now)
// may say what is due.  ticked: signals holds the wake timer's, and its
// ticks come.  An answer that is already pending always wins over the
// clock and over from's end.
template <class Look>
heard wait_answer(const sigset_t *signals, bool ticked, const t_process &from,
		  const struct timespec &sent, const struct timespec &deadline, int look_ms,
		  Look &&look)
{
	struct timespec next_look = milliseconds_after(sent, look_ms);
	siginfo_t info;

	for (;;) {
		int sig = next_word(signals, ticked, earliest(next_look, deadline), &info);
		if (sig == SIGUSR1 || sig == SIGUSR2) {
			if (heard word = word_of(sig, info, from.pid); word != heard::nothing)
				return word;
			continue;
		}
		if (sig == -1 && errno == EINTR)
			continue;
		if (sig == -1 && errno != EAGAIN)
			return heard::error;
		struct timespec now = monotonic_now();
		if (has_passed(deadline, now))
			return take_pending(signals, from.pid);
		if (!has_passed(next_look, now))
			continue;
		if (has_exited(from)) {
			heard word = take_pending(signals, from.pid);
			return word == heard::nothing ? heard::gone : word;
		}
		look(now);
		next_look = milliseconds_after(now, look_ms);
	}
}

#endif
