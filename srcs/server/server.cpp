#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "carry_out.h"
#include "command_line.h"
#include "empty_handler.h"
#include "error_line.h"
#include "kernel_facts.h"
#include "monotonic.h"
#include "protocol.h"
#include "server.h"
#include "server_mark.h"
#include "server_output.h"
#include "step.h"
#include "usage.h"
#include "user_signals.h"
#include "wake_timer.h"

// The loop around the rules (step.h): it waits for a signal, and hands the
// rules the bit it brought, with the kernel to ask and the hands that
// carry their decisions out.

namespace {

const char options_help[] =
	"  -v, --verbose  say how each message ended: its sender, its characters, whole or cut\n"
	"  -s SECONDS     close the message of a sender silent for SECONDS while others wait\n"
	"                 (default 10)\n"
	"  -h, --help     show this help\n"
	"  --version      show the version\n";

const char usage_operands[] = " [-v] [-s SECONDS]";

[[noreturn]] void exit_failing(const char *what)
{
	print_error("server", what, ": ", strerror(errno));
	exit(1);
}

// ---- The wait ------------------------------------------------------------

// The next user signal, or the wake timer's.  While anything is open the
// wait ends soon after the next tick is due, so no sender can hold the
// server by going silent; otherwise it sleeps until a signal comes.  The
// wake timer, while it runs, wakes the wait at least every tenth of a
// second, so that a bit's wait arms no timer of its own; where it cannot
// be started, the wait is timed instead.
int next_signal(t_message &m, siginfo_t *info)
{
	const struct timespec *due = tick_due(m);
	bool wanted = due != nullptr;

	if (wanted != m.loop.ticking && set_wake_timer(wanted))
		m.loop.ticking = wanted;
	if (!due || m.loop.ticking)
		return sigwaitinfo(&m.loop.waited, info);
	struct timespec left = time_until(*due);
	return sigtimedwait(&m.loop.waited, info, &left);
}

// ---- The command line ----------------------------------------------------

// What the command line asks for: the server run with its silence bound,
// or only an answer (the help, the version) or a refusal, with its status.
struct command {
	bool runs;
	int status;
	int silence;
	bool verbose;
};

// Why the command line is refused, said already, then the usage line, on
// standard error: nothing is started.
command refused(const char *program)
{
	write_usage(2, program, usage_operands);
	return {false, 2, 0, false};
}

enum { help_option = 2, version_option = 3 };

constexpr option_rule<command> server_options[] = {
	{{'v', "verbose", nullptr, false}, [](command &c, const char *) { return (c.verbose = true); }},
	{{'s', nullptr, "-s wants a whole number of seconds from 1", false},
	 [](command &c, const char *value) { return (c.silence = whole_number(value)) != 0; }},
	{{'h', "help", nullptr, true}, nullptr},
	{{'\0', "version", nullptr, true}, nullptr},
};

// -v (or --verbose) and -s SECONDS, each at most once, or one of -h,
// --help and --version alone; no operand.
command read_command_line(int ac, char **av)
{
	const char *program = invoked_as(ac, av, "server");
	command asked = {true, 0, silence_seconds, false};

	switch (answered_alone(ac, av, server_options)) {
	case help_option:
		write_pieces(1, {"usage: ", program, usage_operands, "\n", options_help});
		return {false, 0, 0, false};
	case version_option:
		write_version(program);
		return {false, 0, 0, false};
	}
	int first = read_options(ac, av, server_options, asked, "server");
	if (!first)
		return refused(program);
	if (first < ac) {
		print_error("server", "unexpected argument \"", av[first], "\"");
		return refused(program);
	}
	return asked;
}

// Never run: the user signals stay blocked and are taken by the loop.
// They are installed so that /proc shows that this process takes the
// signals, and a client can tell a server from a process they would kill.
constexpr void (*sig_handler_1)(int, siginfo_t *, void *) = empty_handler;
constexpr void (*sig_handler_2)(int, siginfo_t *, void *) = empty_handler;

} // namespace

t_message message;

int main(int ac, char **av)
{
	siginfo_t info;
	command asked = read_command_line(ac, av);

	if (!asked.runs)
		return asked.status;
	init_message(message, asked.silence, asked.verbose);
	t_loop &loop = message.loop;
	// The user signals are never delivered, only taken by the loop below
	// with their sender's details: no handler runs, and a bit that comes
	// while a character is being written waits in the kernel.
	if (!hold_user_signals(&loop.user_signals, sig_handler_1, sig_handler_2))
		exit_failing("sigprocmask");
	loop.waited = loop.user_signals;
	if (!take_wake_signal(&loop.waited))
		exit_failing("sigprocmask");
	// A reader that goes away shows as EPIPE from write, and is reported.
	signal(SIGPIPE, SIG_IGN);
	loop.self = getpid();
	open_output(message.output);
	// Without it, clients judge this server as they would a peer.
	if (!hold_mark(loop.mark, message.silence_seconds))
		print_error("server", "cannot make its mark: ", strerror(errno),
			    "; clients take it for a peer");
	announce();
	kernel_facts ask(loop);
	kernel_carrier carry(message);
	monotonic_clock clock;
	const world around = {ask, carry, clock};
	for (;;) {
		int sig = next_signal(message, &info);
		if (sig == -1 && errno != EAGAIN && errno != EINTR)
			exit_failing("sigtimedwait");
		if ((sig == SIGUSR1 || sig == SIGUSR2) && is_bit(info, loop.self)) {
			event bit = {happened::bit, info.si_pid, sig == SIGUSR1, nobody, 0};
			step(message, around, &bit);
		} else {
			step(message, around, nullptr);
		}
	}
}
