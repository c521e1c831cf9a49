#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "answers.h"
#include "clear_way.h"
#include "client.h"
#include "client_command_line.h"
#include "client_exit.h"
#include "command_line.h"
#include "cpu_keeper.h"
#include "empty_handler.h"
#include "libvx.h"
#include "message_bits.h"
#include "message_text.h"
#include "monotonic.h"
#include "notices.h"
#include "server_mark.h"
#include "turn.h"
#include "usage.h"
#include "user_signals.h"
#include "verdict.h"

// Named here alone: every other part of the client is handed what it
// works on.
t_client client;

// Takes its turn, then sends every bit of the text and of its terminator,
// each one after the answer to the one before, and waits for the last
// answer.  The turn and the first answer share one bound: the first answer
// may have to wait for a sender that is not one of ours.
static int transmit(t_client &c, const sigset_t *words)
{
	int bound = c.wait_seconds;
	pid_t pid = c.server.pid;

	c.said.waiting_from = monotonic_now();
	struct timespec deadline = seconds_after(c.said.waiting_from, bound);
	bool waited;
	// Kept open until the client ends: it stands in line in the mark,
	// and by it our server knows this client for one that escapes.
	mark_look seen = look_for_mark(pid);
	if (int refused = refuse_non_server(c.server, seen))
		return refused;
	owned_text escaped, shown;
	if (int refused = fit_to_server(c, seen, escaped))
		return refused;
	if (!show_trace_on_terminal(c, shown))
		return say_and_return(exit_lost, "cannot show the trace on a terminal: ",
				      strerror(ENOMEM), "; nothing sent");
	switch (take_turn(c, deadline, stuck_bound(seen), waited)) {
	case turn_end::mine:
		// A peer may have changed how it takes the signals while this
		// client waited, and any server may have exited.
		if (int refused = waited ? refuse_non_server(c.server, seen) : 0)
			return refused;
		break;
	case turn_end::gone:
		return server_gone(pid);
	case turn_end::late:
		return say_and_return(exit_lost, "no turn at server ", pid, " within ", bound,
				      seconds(bound));
	case turn_end::no_line:
		return exit_lost;	// said already
	}
	if (int lost = clear_the_way(c, words, seen, deadline))
		return lost;
	answer_signals signals = start_answer_wait(words);
	cpu_keeper keeper;
	for (; c.bit < bits_to_send(c); c.bit++) {
		position at = position_of(c, c.bit);
		if (!send_bit(c, at)) {
			int err = errno;
			// A server that exits as the bit goes has gone, as anywhere else.
			if (err == ESRCH || has_exited(c.server))
				return server_gone(pid);
			return say_and_return(exit_lost, "cannot signal server ", pid, ": ",
					      strerror(err));
		}
		trace(c, at);
		switch (wait_for_server(c, signals, deadline, c.bit == 0)) {
		case heard::answer:
			keeper.answered();
			break;
		case heard::refused:
			return say_and_return(exit_lost, "server ", pid,
					      " refused the message; its standard error says why");
		case heard::nothing:
			return say_and_return(exit_lost, "no acknowledgement from server ", pid,
					      " within ", bound, seconds(bound),
					      is_stopped(pid) ? ": it is stopped" : "");
		case heard::gone:
			return server_gone(pid);
		case heard::error:
			return say_and_return(exit_lost, "cannot wait for acknowledgements: ",
					      strerror(errno));
		}
	}
	return exit_delivered;
}

int main(int ac, char **av)
{
	sigset_t words;
	owned_text from_file;
	char *text;

	// The server's words stay pending until transmit takes them: SIGUSR1
	// for an answer, SIGUSR2 when the server refuses the message.
	if (!hold_user_signals(&words, empty_handler<int, siginfo_t *, void *>,
			       empty_handler<int, siginfo_t *, void *>))
		return say_and_return(exit_lost, "sigprocmask: ", strerror(errno));
	// A reader that stops reading the trace must not stop the message.
	signal(SIGPIPE, SIG_IGN);
	client.program = invoked_as(ac, av, "client");
	if (answers_alone(ac, av, client.program))
		return exit_answered;
	int first = read_command_line(ac, av, client);
	if (!first)
		return usage(client.program, exit_refused);
	if (!take_notice_delays(client.said, getenv("VX_NOTICE_DELAYS_MS")))
		return exit_refused;
	// A sign, a space or an overflow could turn the argument into a
	// process group or a stranger.
	int pid = whole_number(av[first]);
	if (!pid)
		return say_and_return(exit_refused, "invalid server pid \"", av[first],
				      "\": expected a decimal number from 1 to ", INT_MAX);
	if (pid == getpid())
		return say_and_return(exit_refused, "server pid ", pid, " is this client itself");
	if (int refused = take_message(client.file, av[first + 1], from_file, &text))
		return refused;
	init_client(client, pid, text, vx_strlen(text));
	// Made before the server is looked at: from here on no other client
	// takes this one for a server.
	client.mark = make_client_mark();
	if (client.mark < 0)
		return say_and_return(exit_lost, "cannot make this client's mark: ", strerror(errno),
				      "; nothing sent");
	client.server = follow(pid);
	if (!is_followed(client.server) && errno == ESRCH)
		return say_and_return(exit_refused, "process ", pid, " does not exist");
	if (!is_followed(client.server))
		return say_and_return(exit_refused, "cannot follow process ", pid, ": ",
				      strerror(errno), "; nothing sent");
	if (client.server.pidfd == by_number)
		notice(client, "no pidfds here: server ", pid, " is followed by its PID");
	int status = transmit(client, &words);
	release(client.server);
	return status;
}
