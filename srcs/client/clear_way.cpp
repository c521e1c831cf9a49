#include "clear_way.h"

#include <time.h>
#include <unistd.h>

#include "answer_wait.h"
#include "client_exit.h"
#include "message_bits.h"
#include "monotonic.h"
#include "notices.h"
#include "verdict.h"

namespace {

// The refusal of a look that could not tell: nothing has been sent.
template <class... Question>
int cannot_tell(int err, const Question &...question)
{
	return say_and_return(exit_refused, "cannot tell whether ", question..., ": ", reason(err),
			      "; nothing sent");
}

// Until the server has taken every bit sent to it, and, when it is ours,
// has done with them, giving the notices due meanwhile.
int wait_until_taken(t_client &c, const mark_look &seen, const struct timespec &deadline)
{
	bool ours = seen.is == mark::made;
	pid_t pid = c.server.pid;
	long pause_ns = 1000000;

	for (;;) {
		finding taken = has_taken_all(pid, ours, signal_of(c, position_of(c, 0)));
		if (taken.is == found::yes)
			return 0;
		if (taken.is == found::gone || has_exited(c.server))
			return server_gone(pid);
		if (taken.is == found::cannot_tell)
			return cannot_tell(taken.err, "server ", pid, " has taken every bit sent to it");
		struct timespec now = monotonic_now();
		if (has_passed(deadline, now))
			return say_and_return(exit_lost, "no turn at server ", pid, " within ",
					      c.wait_seconds, seconds(c.wait_seconds),
					      is_stopped(pid) ? ": it is stopped" : "");
		note_waiting(c, now);
		note_slow(c, c.said.waiting_from, now, true);
		struct timespec pause = {0, pause_ns};
		nanosleep(&pause, nullptr);
		// A stopped server is looked at ten times a second, not a thousand.
		pause_ns = pause_ns < 100000000 ? pause_ns * 2 : pause_ns;
	}
}

} // namespace

// Our own server is known by the mark it made, another client by its own;
// any other process is judged by how /proc shows it takes the signals
// (verdict.h).  The server was followed before it was looked at, and the
// verdict holds only if it is still there.
int refuse_non_server(const t_process &server, const mark_look &seen)
{
	judgement judged = judge_target(server, seen);

	switch (judged.rule->client) {
	case client_verdict::sends:
		return 0;
	case client_verdict::gone:
		return server_gone(server.pid);
	case client_verdict::refuses:
	case client_verdict::cannot_tell:
		break;
	}
	say_refusal(server.pid, judged);
	return exit_refused;
}

// A sender killed ahead of this client may have left a bit pending at the
// server, which would swallow one of its kind; and if that sender's PID
// is now this client's, the server takes the leftover in this client's
// name.  So the client waits until the server has taken what was left,
// and, when it is ours, until it has done with it: then every answer it
// owes has been sent, and every bit it holds unanswered is in its mark.
// A leftover's sender died before this client got its PID, so none can
// come after that.  A bit held there in this client's name, or a word
// from the server pending here, means that a bit this client never sent
// went in its name: it stops rather than send into a message not its
// own.  Strays are dropped.
int clear_the_way(t_client &c, const sigset_t *words, const mark_look &seen,
		  const struct timespec &deadline)
{
	pid_t pid = c.server.pid;

	if (int lost = wait_until_taken(c, seen, deadline))
		return lost;
	finding held = seen.is == mark::made ? holds_bit_for(seen.fd, getpid()) : finding{found::no, 0};
	if (has_exited(c.server))
		return server_gone(pid);
	if (held.is == found::cannot_tell)
		return cannot_tell(held.err, "server ", pid, " holds a bit in this client's name");
	if (held.is == found::yes)
		return say_and_return(exit_lost, "server ", pid, " holds a bit in this client's name "
				      "(a leftover of an earlier process with its PID); nothing of "
				      "the message was sent");
	if (take_pending(words, pid) != heard::nothing)
		return say_and_return(exit_lost, "server ", pid, " took a bit in this client's name "
				      "before it sent one (a leftover of an earlier process with its "
				      "PID); nothing of the message was sent");
	return 0;
}
