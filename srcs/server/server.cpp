#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "command_line.h"
#include "cpu_follower.h"
#include "empty_handler.h"
#include "error_line.h"
#include "libvx.h"
#include "monotonic.h"
#include "protocol.h"
#include "server.h"
#include "server_mark.h"
#include "server_output.h"
#include "turns.h"
#include "usage.h"
#include "user_signals.h"
#include "verdict.h"
#include "wake_timer.h"

// The loop around the rules (turns.h): it takes the signals, asks the
// kernel what the rules want to know, and carries out what they decide.

namespace {

pid_t self;
// SIGUSR1 and SIGUSR2, blocked for good and taken only by the loop.
sigset_t user_signals;
cpu_follower follower;

const char options_help[] =
	"  -v, --verbose  say how each message ended: its sender, its characters, whole or cut\n"
	"  -s SECONDS     close the message of a sender silent for SECONDS while others wait\n"
	"                 (default 10)\n"
	"  -h, --help     show this help\n"
	"  --version      show the version\n";

const char usage_operands[] = " [-v] [-s SECONDS]";

[[noreturn]] void fail(const char *what)
{
	print_error("server", what, ": ", strerror(errno));
	exit(1);
}

// Only a signal sent with kill names its sender truthfully: a queued one
// names whom it likes.  Our own signals and the kernel's are no bits
// either.
bool is_bit(const siginfo_t &info)
{
	return info.si_code == SI_USER && info.si_pid > 0 && info.si_pid != self;
}

// ---- The queue of events ------------------------------------------------

// The events not yet decided.  What a decision starts is decided before
// anything queued earlier, as if the rules had called it there and then,
// so that the outcome of an answer always meets the message it was for.
// Room for the longest chain one signal starts: the bits pending after a
// slow write, a message closed and the turn passed on, an answer.
class event_queue {
public:
	bool empty() const { return count_ == 0; }

	void push_back(const event &next)
	{
		if (count_ < room)
			items_[(first_ + count_++) % room] = next;
	}

	void push_front(const event &next)
	{
		if (count_ == room)
			return;
		first_ = (first_ + room - 1) % room;
		items_[first_] = next;
		count_++;
	}

	event pop_front()
	{
		event next = items_[first_];

		first_ = (first_ + 1) % room;
		count_--;
		return next;
	}

private:
	static constexpr int room = 32;
	event items_[room];
	int first_ = 0;
	int count_ = 0;
};

event_queue events;

event bit_event(const siginfo_t &info, int sig)
{
	return {happened::bit, info.si_pid, sig == SIGUSR1, nobody, 0};
}

} // namespace

// ---- The facts, from the kernel ------------------------------------------

followed facts::follow_new(pid_t pid)
{
	t_process sender = follow(pid);

	return {sender, is_followed(sender) ? 0 : errno};
}

bool facts::exited(const t_process &sender)
{
	return has_exited(sender);
}

judgement facts::answer_verdict(const t_process &sender)
{
	return judge_sender(sender, SIGUSR1);
}

judgement facts::refusal_verdict(const t_process &sender)
{
	return judge_sender(sender, SIGUSR2);
}

// A sender that waits for its answers never has two bits in flight.  Two
// from one PID mean that one was left by an earlier process with that PID.
// The other bit, when it came from someone else, is decided after
// everything queued now.
bool facts::two_bits_pending(pid_t pid, int bit)
{
	int other = bit ? SIGUSR2 : SIGUSR1;
	sigset_t pending, only_other;
	struct timespec none = {0, 0};
	siginfo_t info;

	if (sigpending(&pending) == -1 || !sigismember(&pending, other))
		return false;
	sigemptyset(&only_other);
	sigaddset(&only_other, other);
	if (sigtimedwait(&only_other, &info, &none) != other || !is_bit(info))
		return false;
	if (info.si_pid == pid)
		return true;
	events.push_back(bit_event(info, other));
	return false;
}

// Identity before judgement: a look at the descriptors of a process that
// has exited since was a look at whoever has its PID now.
finding facts::speaks_escapes(const t_process &sender)
{
	finding held = holds_own_mark(sender.pid);

	return has_exited(sender) ? finding{found::gone, 0} : held;
}

namespace {

// ---- Carrying the decisions out ------------------------------------------

const char *characters(long n)
{
	return n == 1 ? " character" : " characters";
}

// The one line of standard error for what the rules say.
void say_line(const line &text)
{
	bool cut = *text.why != '\0';

	switch (text.what) {
	case says::cut:
		print_error("server", "message from ", text.pid, " cut after ", text.characters,
			    characters(text.characters), ": ", text.why, text.err ? ": " : "",
			    text.err ? strerror(text.err) : "", text.refused ? "; sender refused" : "");
		break;
	case says::ended:
		print_error("server", "message from ", text.pid, ": ", text.characters,
			    characters(text.characters), cut ? ", cut: " : ", whole", text.why,
			    text.err ? ": " : "", text.err ? strerror(text.err) : "",
			    text.refused ? "; sender refused" : "");
		break;
	case says::two_bits:
		print_error("server", "sender ", text.pid, " refused: two bits pending from its PID");
		break;
	case says::cannot_follow:
		print_error("server", "cannot follow sender ", text.pid, ": ", strerror(text.err));
		break;
	case says::no_pidfds:
		print_error("server", "no pidfds here: senders are followed by their PIDs");
		break;
	case says::dropped:
		say_dropped(text.pid, text.judged);
		break;
	case says::unknown_client:
		print_error("server", "cannot tell whether sender ", text.pid,
			    " is our client, whose text comes escaped: ", reason(text.err),
			    "; sender refused");
		break;
	}
}

// The PIDs whose bits the server holds (held_pids), for clients to read in
// the server's mark before their first bit: the loop carries this out
// before it sleeps again.
void publish_held_pids(void)
{
	static_assert(waiting_room + doubt_room <= held_room, "the mark holds every sender held");
	pid_t pids[held_room];

	publish_held(pids, held_pids(pids, held_room));
}

// The events a list of decisions started, in the order they were started.
struct started {
	static constexpr int room = 8;
	event items[room];
	int count = 0;

	void add(const event &next)
	{
		if (count < room)
			items[count++] = next;
	}
};

// The bits that came while a write held the server up, each an event of
// its own, then the word that they have all been taken.  Standard signals
// do not queue: there is one of each kind at most.
void take_pending_bits(started &next)
{
	struct timespec none = {0, 0};
	siginfo_t info;

	for (int sig; (sig = sigtimedwait(&user_signals, &info, &none)) > 0;)
		if (is_bit(info))
			next.add(bit_event(info, sig));
	next.add({happened::pending_taken, 0, 0, nobody, 0});
}

// Carries one decision out.  now moves on past a write, which may have
// waited on a slow reader.
void carry_out(const decision &d, started &next, struct timespec &now)
{
	t_process sender = d.sender;

	switch (d.what) {
	case act::answer:
		next.add({happened::answered, 0, 0, sender, send_signal(sender, SIGUSR1) ? 0 : errno});
		break;
	case act::write: {
		int err = put_character(static_cast<char>(d.value));
		now = monotonic_now();
		next.add({happened::written, 0, d.value, nobody, err});
		break;
	}
	case act::take_pending:
		take_pending_bits(next);
		break;
	case act::end_cut_record:
		end_cut_record(d.value);
		break;
	case act::say:
		say_line(d.said);
		break;
	case act::refuse:
		if (d.value)
			send_signal(sender, SIGUSR2);
		break;
	case act::release:
		release(sender);
		break;
	case act::follow_cpu:
		follower.follow(sender.pid);
		break;
	case act::close:
		follower.leave();
		next.add({happened::turn_free, 0, 0, nobody, 0});
		break;
	case act::again:
		next.add({happened::again, sender.pid, d.value, nobody, 0});
		break;
	case act::publish_held:
		publish_held_pids();
		break;
	}
}

// Decides every event queued, and carries each one's decisions out before
// the next is decided; returns the time after the last.
struct timespec run_events(struct timespec now)
{
	while (!events.empty()) {
		decisions todo = decide(events.pop_front(), now);
		started next;
		for (const decision &d : todo)
			carry_out(d, next, now);
		for (int i = next.count - 1; i >= 0; i--)
			events.push_front(next.items[i]);
	}
	return now;
}

// ---- The loop ------------------------------------------------------------

// Whether the wake timer runs: while anything is open it wakes the wait
// at least every tenth of a second, so that a bit's wait arms no timer of
// its own.  Where it cannot be started, the wait is timed instead.
bool ticking;

// The next user signal, or the wake timer's.  While anything is open the
// wait ends soon after the next tick is due, so no sender can hold the
// server by going silent; otherwise it sleeps until a signal comes.
int next_signal(const sigset_t *waited, siginfo_t *info)
{
	if (busy() != ticking && set_wake_timer(busy()))
		ticking = busy();
	if (!busy() || ticking)
		return sigwaitinfo(waited, info);
	struct timespec left = time_until(message.next_tick);
	return sigtimedwait(waited, info, &left);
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

int main(int ac, char **av)
{
	sigset_t waited;
	siginfo_t info;
	command asked = read_command_line(ac, av);

	if (!asked.runs)
		return asked.status;
	// The user signals are never delivered, only taken by the loop below
	// with their sender's details: no handler runs, and a bit that comes
	// while a character is being written waits in the kernel.
	if (!hold_user_signals(&user_signals, sig_handler_1, sig_handler_2))
		fail("sigprocmask");
	waited = user_signals;
	if (!take_wake_signal(&waited))
		fail("sigprocmask");
	// A reader that goes away shows as EPIPE from write, and is reported.
	signal(SIGPIPE, SIG_IGN);
	self = getpid();
	init_message();
	message.silence_seconds = asked.silence;
	message.verbose = asked.verbose;
	open_output();
	// Without it, clients judge this server as they would a peer.
	if (!hold_mark(message.silence_seconds))
		print_error("server", "cannot make its mark: ", strerror(errno),
			    "; clients take it for a peer");
	announce();
	for (;;) {
		int sig = next_signal(&waited, &info);
		if (sig == -1 && errno != EAGAIN && errno != EINTR)
			fail("sigtimedwait");
		if ((sig == SIGUSR1 || sig == SIGUSR2) && is_bit(info))
			events.push_back(bit_event(info, sig));
		struct timespec now = run_events(monotonic_now());
		if (busy() && has_passed(message.next_tick, now)) {
			events.push_back({happened::tick, 0, 0, nobody, 0});
			run_events(now);
		}
	}
}
