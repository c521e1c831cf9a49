#include "answers.h"

#include "monotonic.h"
#include "notices.h"
#include "wake_timer.h"

answer_signals start_answer_wait(const sigset_t *words)
{
	answer_signals waited = {*words, false};

	waited.ticked = take_wake_signal(&waited.set) && set_wake_timer(true);
	return waited;
}

// The notices due are given at each look.  One clock read a bit serves
// both the deadline and the notices.
heard wait_for_server(t_client &c, const answer_signals &waited,
		      const struct timespec &turn_deadline, bool first)
{
	struct timespec sent = monotonic_now();
	struct timespec deadline = first ? turn_deadline : seconds_after(sent, c.wait_seconds);
	auto notices = [&](const struct timespec &now) {
		if (first) {
			note_waiting(c, now);
			note_other_user(c);
		}
		note_slow(c, sent, now, first);
	};

	return wait_answer(&waited.set, waited.ticked, c.server, sent, deadline,
			   look_every_ms(c.said), notices);
}
