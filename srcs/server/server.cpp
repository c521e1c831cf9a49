#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cpu_follower.h"
#include "error_line.h"
#include "libvx.h"
#include "monotonic.h"
#include "protocol.h"
#include "server.h"
#include "server_mark.h"
#include "server_output.h"
#include "signal_disposition.h"
#include "wake_timer.h"

namespace {

// Room for a few dozen senders at once; a bit beyond that is dropped
// unanswered, and its sender reports failure.
constexpr int waiting_room = 32;
constexpr int refused_room = 32;
// How many ticks a new sender that seems not to take SIGUSR1 is looked at
// before its bit is dropped.
constexpr int doubtful_looks = 2;

t_message message;
sender_list<t_waiter, waiting_room> waiting;
sender_list<t_refused, refused_room> refused;
pid_t self;
// The one clock of the turns: while a message is open or a sender is in
// doubt, the loop wakes here at the latest, and the tick looks at them.
struct timespec next_tick;
// Said once while senders cannot be followed for want of descriptors or
// memory, until one can be again.
bool cannot_follow;
cpu_follower follower;

// A user signal taken from the kernel and not yet acted on: the other
// kind, taken while a new sender was looked at.
struct user_signal {
	int sig;		// 0: none
	siginfo_t info;
};

user_signal deferred;
// SIGUSR1 and SIGUSR2, blocked for good and taken only by the loop.
sigset_t user_signals;

// New senders whose bit came while /proc showed them neither catching nor
// waiting for SIGUSR1.  One on its way into its wait shows the signal
// unblocked, or blocked and not yet waited for, for as long as it is kept
// from running on its way in: it is looked at again at the next ticks.
sender_list<t_doubt, waiting_room> doubtful;

const char options_help[] =
	"  -h, --help  show this help\n"
	"  --version   show the version\n";

void say(int fd, const char *text)
{
	(void)!write(fd, text, vx_strlen(text));
}

// "usage: PROGRAM\n", the program named as it was invoked: ./server in
// the build tree, vx-server once installed.
void say_usage(int fd, const char *program)
{
	char *line = vx_concat_free(vx_strdup("usage: "),
				    vx_concat_free(vx_strdup(program), vx_strdup("\n")));

	say(fd, line ? line : "usage: server\n");
	free(line);
}

// The version line names the program without its directory.
void say_version(const char *program)
{
	const char *name = program;

	for (const char *p = program; *p; p++)
		if (*p == '/')
			name = p + 1;
	char *line = vx_concat_free(vx_strdup(name), vx_strdup(" (vx) " VX_VERSION "\n"));
	say(1, line ? line : "server (vx) " VX_VERSION "\n");
	free(line);
}

[[noreturn]] void fail(const char *what)
{
	print_error("server", what, ": ", strerror(errno));
	exit(1);
}

// The states: idle (nothing open, nobody waiting), open (a message, nobody
// waiting) and queued (a message, others waiting their turn).
bool is_open(void)
{
	return is_followed(message.sender);
}

bool busy(void)
{
	return is_open() || !waiting.empty() || !doubtful.empty();
}

// Only a signal sent with kill names its sender truthfully: a queued one
// names whom it likes.  Our own signals and the kernel's are no bits
// either.
bool is_bit(const siginfo_t &info)
{
	return info.si_code == SI_USER && info.si_pid > 0 && info.si_pid != self;
}

// ---- Handing a sender over ----------------------------------------------

// Refuses sender from now on, and tells it so with one SIGUSR2 when it
// catches or blocks that: our client then stops at once, where a sender
// that speaks only the plain protocol, and would die of it, waits out its
// bound.  A wait in sigtimedwait does not count: /proc cannot say which
// signals it waits for, and one that waits for SIGUSR1 alone would die.
// The refused list takes the sender over; when it is full, it is let go.
void refuse(t_process sender)
{
	if (signal_disposition(sender.pid, SIGUSR2, false).seen == disposition::takes &&
	    !has_exited(sender))
		send_signal(sender, SIGUSR2);
	if (!refused.push({sender}))
		release(sender);
}

bool is_refused(pid_t pid)
{
	return refused.find_alive(pid);
}

// Follows a new sender by pidfd.  One that is gone needs no word; one that
// cannot be followed for want of descriptors or memory is said once, and
// so is a system without pidfds, where senders are followed by number.
t_process follow_sender(pid_t pid)
{
	static bool said_by_number;
	t_process sender = follow(pid);

	if (sender.pidfd == by_number && !said_by_number) {
		print_error("server", "no pidfds here: senders are followed by their PIDs");
		said_by_number = true;
	}
	if (is_followed(sender)) {
		cannot_follow = false;
	} else if (errno != ESRCH && !cannot_follow) {
		print_error("server", "cannot follow sender ", pid, ": ", strerror(errno));
		cannot_follow = true;
	}
	return sender;
}

// ---- The open message ----------------------------------------------------

enum class ending { finished, vanished, silent, unwritable, unanswerable };

struct ending_rule {
	const char *why;	// for the line on a message cut short
	bool refuses;		// the sender, still alive, may not go on
};

constexpr ending_rule endings[] = {
	{"", false},
	{"sender gone", false},
	{"sender silent while others waited", true},
	{"output failed", true},
	{"sender cannot be answered", true},
};

// The one way a message ends.  Its half-built character is dropped; a
// record with text of it out is ended, so that every record of the output
// holds one sender's text; and the sender is handed over: refused, or let
// go.  err, when not 0, is the system's reason.
void close_message(ending how, int err = 0)
{
	const ending_rule &rule = endings[static_cast<int>(how)];
	t_process sender = message.sender;

	if (how != ending::finished) {
		print_error("server", "message from ", sender.pid, " cut after ", message.characters,
			    message.characters == 1 ? " character: " : " characters: ", rule.why,
			    err ? ": " : "", err ? strerror(err) : "",
			    rule.refuses ? "; sender refused" : "");
		if (message.written)
			end_cut_record(how == ending::unwritable);
	}
	message = {{sender.pid, -1}, 0, 0, false, 0, message.answered};
	follower.leave();
	if (rule.refuses)
		refuse(sender);
	else
		release(sender);
}

enum class answer { sent, sender_gone, failed };

// The answer to a bit, through the sender's pidfd.  When it cannot be
// sent the message is closed: only ESRCH means that the sender has gone;
// anything else (EPERM: it runs as a user this server may not signal) is
// named.
answer answer_sender(const struct timespec &now)
{
	if (send_signal(message.sender, SIGUSR1)) {
		message.answered = now;
		return answer::sent;
	}
	if (errno == ESRCH) {
		close_message(ending::vanished);
		return answer::sender_gone;
	}
	close_message(ending::unanswerable, errno);
	return answer::failed;
}

void bit_from_other(pid_t pid, int sig, const struct timespec &now);

// A write this long held the server up: others' bits have had time to
// come meanwhile.
constexpr long slow_write_ns = 1000000;

// Bits that came while a write held the server up wait in the kernel, one
// of each kind at most, and the sender's next bit, sent the moment it has
// its answer, would merge with one of its kind and be lost.  So they are
// taken before the answer: each other sender's is held as any other's.
// One from the sender's own PID is none of its bits: it has none in
// flight.
void take_waiting_bits(const struct timespec &now)
{
	struct timespec none = {0, 0};
	siginfo_t info;

	for (int sig; is_open() && (sig = sigtimedwait(&user_signals, &info, &none)) > 0;)
		if (is_bit(info) && info.si_pid != message.sender.pid)
			bit_from_other(info.si_pid, sig, now);
}

// A character is out: the seventh bit is answered only now, so a sender
// never hears of a character that was not written.  The write may have
// waited on a slow reader, so the answer is timed after it: the sender's
// silence counts from when it could go on.  The zero character ends the
// message.
void write_character(char c)
{
	// A sender may change its binding in the middle of its message.
	follower.follow(message.sender.pid);
	struct timespec before = monotonic_now();
	if (put_character(c)) {
		close_message(ending::unwritable);
		return;
	}
	message.written = c != '\0';
	message.characters += c != '\0';
	struct timespec after = monotonic_now();
	if (nanoseconds_between(before, after) > slow_write_ns) {
		take_waiting_bits(after);
		if (!is_open())
			return;		// its sender was found gone meanwhile
	}
	if (answer_sender(after) == answer::sent && c == '\0')
		close_message(ending::finished);
}

void add_bit(int bit)
{
	message.character |= bit << (bits_per_char - 1 - message.count_bits);
	message.count_bits++;
}

// Takes a bit from the PID of the message's sender into its message.
// False when that sender has exited: the bit came from whoever has its PID
// now, and the message has been closed as cut.  Within a character the
// answer, which goes through the pidfd, finds that out before the bit is
// kept; the seventh bit is written before it is answered, so the pidfd is
// asked first.
bool take_bit(int bit, const struct timespec &now)
{
	if (message.count_bits < bits_per_char - 1) {
		answer heard = answer_sender(now);
		if (heard == answer::sent)
			add_bit(bit);
		return heard != answer::sender_gone;
	}
	if (has_exited(message.sender)) {
		close_message(ending::vanished);
		return false;
	}
	add_bit(bit);
	char c = static_cast<char>(message.character);
	message.count_bits = 0;
	message.character = 0;
	write_character(c);
	return true;
}

// A sender just followed: if it has exited since, its bit was its own and
// goes with it.
void open_message(const t_process &sender, int bit, const struct timespec &now)
{
	message = {sender, 0, 0, false, 0, now};
	follower.follow(sender.pid);
	next_tick = seconds_after(now, tick_seconds);
	(void)take_bit(bit, now);
}

// ---- A new sender --------------------------------------------------------

// A sender that waits for its answers never has two bits in flight.  Two
// from one PID mean that one was left by an earlier process with that
// PID: neither can be trusted.  The other bit, when it came from someone
// else, is acted on next; while one is held so already, the other stays
// in the kernel.
bool has_two_bits(pid_t pid, int sig)
{
	int other = sig == SIGUSR1 ? SIGUSR2 : SIGUSR1;
	sigset_t pending, only_other;
	struct timespec none = {0, 0};

	if (deferred.sig || sigpending(&pending) == -1 || !sigismember(&pending, other))
		return false;
	sigemptyset(&only_other);
	sigaddset(&only_other, other);
	if (sigtimedwait(&only_other, &deferred.info, &none) != other)
		return false;
	if (is_bit(deferred.info) && deferred.info.si_pid == pid)
		return true;
	deferred.sig = other;
	return false;
}

bool has_room_for(pid_t pid)
{
	return !is_refused(pid) && !(is_open() && waiting.full());
}

// Standard signals do not queue, so a sender that waits for its answers
// has one bit at most held here: a second from its PID means that the
// held one is not its own (left by an earlier process with that PID), or
// that its sender does not wait.  Either way the held one goes.
void forget_held_bit(pid_t pid)
{
	if (t_doubt *held = doubtful.find_alive(pid))
		doubtful.remove(held);
	if (t_waiter *held = waiting.find_alive(pid))
		waiting.remove(held);
}

// The new sender's bit opens a message, or waits with its sender for the
// turn.
void welcome(t_process sender, int bit, const struct timespec &now)
{
	if (!is_open()) {
		open_message(sender, bit, now);
		return;
	}
	if (!waiting.push({sender, bit}))
		release(sender);
	// A sender that died in the middle of its message would otherwise
	// hold the turn until the next tick.
	if (has_exited(message.sender))
		close_message(ending::vanished);
}

// An answer is a SIGUSR1, which kills a process that neither catches nor
// blocks it, such as one that got the PID of a sender that died.  One that
// catches nearly every signal is answered: it sent the bit, and a sender
// run under valgrind, which catches them all, looks just like that.  One
// that /proc could not show is not answered.
bool takes_answers(disposition seen)
{
	return seen == disposition::takes || seen == disposition::catches_all;
}

// A sender on its way into its wait shows the signal unblocked, or blocked
// and not yet waited for; so does a process that merely got the PID of a
// sender that died, whose leftover bit it never sent, and that would die
// of the answer once it unblocks the signal.  Both are looked at again,
// and so is one that could not be judged, for want of descriptors or
// memory: it may be judged at the next look.
bool may_take_later(disposition seen)
{
	return seen == disposition::dies || seen == disposition::blocks ||
	       seen == disposition::cannot_tell;
}

// Said once while senders cannot be judged, until one can be again.
bool cannot_judge;

// Identity before judgement: the sender is followed before /proc is read,
// and the verdict holds only while the process followed is still there;
// after that it would be about whoever has got its PID since.
disposition judged(const t_process &sender)
{
	verdict seen = settled_disposition(sender.pid, SIGUSR1);

	if (has_exited(sender))
		return disposition::gone;
	if (seen.seen != disposition::cannot_tell) {
		cannot_judge = false;
	} else if (!cannot_judge) {
		print_error("server", "cannot tell whether sender ", sender.pid,
			    " would survive SIGUSR1: ", reason(seen.err), "; not answered");
		cannot_judge = true;
	}
	return seen.seen;
}

// ---- The events ----------------------------------------------------------

// A bit from the message's sender's PID: taken and answered, at the cost
// of no system call beyond the answer (and a look at the pidfd once a
// character).  False when the sender has exited: the bit is another's.
bool bit_from_sender(int bit, const struct timespec &now)
{
	return take_bit(bit, now);
}

// A bit from any other sender.  Idle, it opens a message; open, it is held
// with its sender, unanswered.  Dropped unanswered: a refused sender's,
// one beyond the waiting room, one from a sender that is gone or would die
// of the answer, or that cannot be judged.  Two bits from one new sender
// refuse it.  A second bit from a PID that waits, or is in doubt, takes
// the place of the one held for it, and is taken afresh.
void bit_from_other(pid_t pid, int sig, const struct timespec &now)
{
	int bit = sig == SIGUSR1;

	if (is_refused(pid))
		return;
	forget_held_bit(pid);
	if (!has_room_for(pid))
		return;
	t_process sender = follow_sender(pid);
	if (!is_followed(sender))
		return;		// a bit left behind by a process that is gone
	if (has_two_bits(pid, sig)) {
		print_error("server", "sender ", pid, " refused: two bits pending from its PID");
		refuse(sender);
		return;
	}
	disposition seen = judged(sender);
	if (takes_answers(seen)) {
		welcome(sender, bit, now);
	} else if (may_take_later(seen) && !doubtful.full()) {
		// Idle, the loop had no tick to wake for.
		if (!busy())
			next_tick = seconds_after(now, tick_seconds);
		doubtful.push({sender, bit, doubtful_looks});
	} else {
		release(sender);
	}
}

// The senders in doubt, at a tick, in the order they came: each is
// welcomed once it shows that it takes the answer, its bit dropped when it
// still does not at its last look.
void look_again(const struct timespec &now)
{
	for (int n = doubtful.size(); n > 0; n--) {
		t_doubt held = doubtful.pop_front();
		disposition seen = judged(held.sender);
		if (may_take_later(seen) && --held.looks_left > 0)
			doubtful.push(held);
		else if (takes_answers(seen) && has_room_for(held.sender.pid))
			welcome(held.sender, held.bit, now);
		else
			release(held.sender);
	}
}

bool is_silent(const struct timespec &now)
{
	return has_passed(seconds_after(message.answered, silence_seconds), now);
}

// The tick, at least once a second while anything is open: a sender that
// has exited loses its turn, and so does one silent too long while others
// wait, unless the refused list is full (it could not be kept from going
// on); with nobody waiting, a stopped sender keeps its turn.  Senders gone
// from the lists are forgotten, and the senders in doubt are looked at again.
void tick(const struct timespec &now)
{
	if (is_open() && has_exited(message.sender))
		close_message(ending::vanished);
	else if (is_open() && !waiting.empty() && is_silent(now) && !refused.full())
		close_message(ending::silent);
	waiting.drop_exited();
	refused.drop_exited();
	look_again(now);
	next_tick = seconds_after(now, tick_seconds);
}

// The message has ended: the first waiter still alive takes the turn with
// its held bit; one that cannot be answered passes it on.
void hand_over(const struct timespec &now)
{
	while (!is_open() && !waiting.empty()) {
		t_waiter next = waiting.pop_front();
		if (has_exited(next.sender))
			release(next.sender);
		else
			open_message(next.sender, next.bit, now);
	}
}

// The senders it holds a bit for, in its mark, each time they change: a
// client looks there before its first bit, once the server sleeps in its
// wait with nothing pending, and must then find every bit taken before.
// So they are published before the loop sleeps again.
unsigned long published_changes = ~0ul;

void publish_held_bits(void)
{
	static_assert(2 * waiting_room <= held_room, "the mark holds every sender held");
	pid_t pids[held_room];
	int count = 0;

	if (waiting.changes() + doubtful.changes() == published_changes)
		return;
	for (int i = 0; i < waiting.size(); i++)
		pids[count++] = waiting.at(i).sender.pid;
	for (int i = 0; i < doubtful.size(); i++)
		pids[count++] = doubtful.at(i).sender.pid;
	publish_held(pids, count);
	published_changes = waiting.changes() + doubtful.changes();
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
	if (deferred.sig) {
		int sig = deferred.sig;
		*info = deferred.info;
		deferred.sig = 0;
		return sig;
	}
	if (busy() != ticking && set_wake_timer(busy()))
		ticking = busy();
	if (!busy() || ticking)
		return sigwaitinfo(waited, info);
	struct timespec left = time_until(next_tick);
	return sigtimedwait(waited, info, &left);
}

void take_signal(int sig, const siginfo_t &info, const struct timespec &now)
{
	if (!is_bit(info))
		return;
	if (is_open() && info.si_pid == message.sender.pid && bit_from_sender(sig == SIGUSR1, now))
		return;
	bit_from_other(info.si_pid, sig, now);
}

bool is_answered_option(const char *arg)
{
	return !vx_strcmp(arg, "-h") || !vx_strcmp(arg, "--help") || !vx_strcmp(arg, "--version");
}

// Why a command line is refused: the server takes no operand, and its
// options stand alone.
void say_why(const char *arg)
{
	if (is_answered_option(arg))
		print_error("server", arg, " takes no other arguments");
	else if (arg[0] == '-' && arg[1])
		print_error("server", "unknown option ", arg);
	else
		print_error("server", "unexpected argument \"", arg, "\"");
}

int command_line(int ac, char **av)
{
	const char *program = av[0][0] ? av[0] : "server";

	if (ac == 2 && (!vx_strcmp(av[1], "-h") || !vx_strcmp(av[1], "--help"))) {
		say_usage(1, program);
		say(1, options_help);
		return 0;
	}
	if (ac == 2 && !vx_strcmp(av[1], "--version")) {
		say_version(program);
		return 0;
	}
	say_why(av[1]);
	say_usage(2, program);
	return 2;
}

// Never run: the user signals stay blocked and are taken by the loop.
// They are installed so that /proc shows that this process takes the
// signals, and a client can tell a server from a process they would kill.
void sig_handler_1(int, siginfo_t *, void *)
{
}

void sig_handler_2(int, siginfo_t *, void *)
{
}

void install(int sig, void (*handler)(int, siginfo_t *, void *))
{
	struct sigaction action = {};

	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO;
	sigemptyset(&action.sa_mask);
	if (sigaction(sig, &action, nullptr) == -1)
		fail("sigaction");
}

} // namespace

int main(int ac, char **av)
{
	sigset_t waited;
	siginfo_t info;

	if (ac > 1)
		return command_line(ac, av);
	// The user signals are never delivered, only taken by the loop below
	// with their sender's details: no handler runs, and a bit that comes
	// while a character is being written waits in the kernel.
	sigemptyset(&user_signals);
	sigaddset(&user_signals, SIGUSR1);
	sigaddset(&user_signals, SIGUSR2);
	if (sigprocmask(SIG_BLOCK, &user_signals, nullptr) == -1)
		fail("sigprocmask");
	install(SIGUSR1, sig_handler_1);
	install(SIGUSR2, sig_handler_2);
	waited = user_signals;
	if (!take_wake_signal(&waited))
		fail("sigprocmask");
	// A reader that goes away shows as EPIPE from write, and is reported.
	signal(SIGPIPE, SIG_IGN);
	self = getpid();
	message.sender.pidfd = -1;
	open_output();
	// Without it, clients judge this server as they would a peer.
	if (!hold_mark())
		print_error("server", "cannot make its mark: ", strerror(errno),
			    "; clients take it for a peer");
	announce();
	for (;;) {
		int sig = next_signal(&waited, &info);
		if (sig == -1 && errno != EAGAIN && errno != EINTR)
			fail("sigtimedwait");
		struct timespec now = monotonic_now();
		if (sig == SIGUSR1 || sig == SIGUSR2)
			take_signal(sig, info, now);
		if (busy() && has_passed(next_tick, now))
			tick(now);
		hand_over(now);
		publish_held_bits();
	}
}
