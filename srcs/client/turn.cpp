#include "turn.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include "client_exit.h"
#include "empty_handler.h"
#include "line_place.h"
#include "monotonic.h"
#include "notices.h"
#include "protocol.h"
#include "turnstile.h"

namespace {

// A timer that cuts a blocked lock wait short every every_ms, so that the
// client can look at its server and the line.  It repeats: a tick that
// comes just before the wait begins is followed by another.
bool set_ticker(bool on, int every_ms)
{
	struct timeval every = {on ? every_ms / 1000 : 0, on ? (every_ms % 1000) * 1000 : 0};
	struct itimerval ticks = {every, every};
	struct sigaction action = {};

	action.sa_handler = on ? empty_handler<int> : SIG_IGN;
	sigemptyset(&action.sa_mask);
	return sigaction(SIGALRM, &action, nullptr) == 0 &&
	       setitimer(ITIMER_REAL, &ticks, nullptr) == 0;
}

// Without a line, clients that start together would mix their bits at
// the server: the client sends nothing, and says where it looked, why
// each place would not do, and what the user can do about it.
void refuse_without_line(pid_t server, const line_place &place)
{
	error_line line;

	line.add("client: cannot keep the line for server ");
	line.add(server);
	for (int i = 0; i < place.refusals; i++) {
		line.add(i ? " or in " : " in ");
		line.add(place.refused[i].dir);
		line.add(" (");
		line.add(place.refused[i].why);
		line.add(")");
	}
	line.add("; nothing sent");
	if (!place.in_mark) {
		line.add(": set VX_TURNSTILE_DIR to a directory of your own with mode 0700");
		if (*place.cache) {
			line.add(", or make ");
			line.add(place.cache);
			line.add(" writable");
		}
	}
	line.write_out();
}

// Waits in line until this client's turn, the server's exit or the
// deadline, looking at the one ahead at each tick.
turn_end wait_in_line(t_client &c, t_turnstile &line, const struct timespec &deadline,
		      int stuck_bound, bool &waited)
{
	turn got;

	while ((got = wait_for_turn(line)) == turn::not_yet) {
		waited = true;
		struct timespec now = monotonic_now();
		if (has_exited(c.server))
			return turn_end::gone;
		if (has_passed(deadline, now))
			return turn_end::late;
		note_waiting(c, now, &line);
		look_ahead(line, now, stuck_bound);
	}
	if (got == turn::mine)
		return turn_end::mine;
	say_and_return(exit_lost, "cannot keep the line for server ", c.server.pid, ": ",
		       strerror(errno), "; nothing sent");
	return turn_end::no_line;
}

} // namespace

turn_end take_turn(t_client &c, const struct timespec &deadline, int stuck_bound, bool &waited)
{
	int every_ms = look_every_ms(c.said);

	waited = false;
	if (!set_ticker(true, every_ms)) {
		say_and_return(exit_lost, "cannot time the wait for the turn: ", strerror(errno),
			       "; nothing sent");
		return turn_end::no_line;
	}
	line_place place;
	t_turnstile line = open_line(c.server.pid, place);
	turn_end end = turn_end::no_line;
	if (line.fd < 0 && has_exited(c.server)) {
		end = turn_end::gone;	// its mark went with it
	} else if (line.fd < 0) {
		refuse_without_line(c.server.pid, place);
	} else {
		note_line_place(c, place);
		end = wait_in_line(c, line, deadline, stuck_bound, waited);
	}
	set_ticker(false, every_ms);
	return end;
}

int stuck_bound(const mark_look &seen)
{
	return seen.is == mark::made && seen.silence_seconds > 0 ? seen.silence_seconds
								 : silence_seconds;
}
