#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cpu_affinity.h"
#include "error_line.h"
#include "libvx.h"
#include "monotonic.h"
#include "protocol.h"
#include "server.h"
#include "signal_disposition.h"

t_message message;

namespace {

// Room for a few dozen senders at once; a bit beyond that is dropped
// unanswered, and its sender reports failure.
constexpr int waiting_room = 32;
constexpr int refused_room = 32;

sender_list<t_waiter, waiting_room> waiting;
sender_list<t_refused, refused_room> refused;
pid_t self;
struct timespec next_tick;
// On a terminal the zero byte that ends a message would be invisible: a
// newline ends it there instead.
bool on_terminal;
// Said once while senders cannot be followed for want of descriptors or
// memory, until one can be again.
bool cannot_follow;
cpu_follower follower;

enum class ending { finished, vanished, silent, unwritable };

// Why a message was closed early, for the line that says so.
const char *const why_cut[] = {"", "sender gone", "sender silent while others waited",
			       "output failed"};

const char usage_line[] = "usage: ./server\n";
const char options_help[] =
	"  -h, --help  show this help\n"
	"  --version   show the version\n";
const char version_line[] = "server (vx) " VX_VERSION "\n";

void say(int fd, const char *text)
{
	(void)!write(fd, text, vx_strlen(text));
}

[[noreturn]] void fail(const char *what)
{
	print_error("server", what, ": ", strerror(errno));
	exit(1);
}

// Writes all of text to standard output, waiting out interruptions and a
// full non-blocking pipe.  Returns 0, or the errno of the failure.
int put_out(const char *text, size_t size)
{
	while (size > 0) {
		ssize_t done = write(1, text, size);
		if (done >= 0) {
			text += done;
			size -= static_cast<size_t>(done);
		} else if (errno == EAGAIN) {
			struct pollfd room = {1, POLLOUT, 0};
			poll(&room, 1, -1);
		} else if (errno != EINTR) {
			return errno;
		}
	}
	return 0;
}

// Once the reader has gone or the descriptor cannot be written, nothing
// this server receives can ever be delivered.
void report_write(int err)
{
	print_error("server", "write: ", strerror(err));
	if (err == EPIPE || err == EBADF)
		exit(1);
}

void announce(void)
{
	char *line = vx_concat_free(vx_itoa(getpid()), vx_strdup("\n"));

	if (!line) {
		errno = ENOMEM;
		fail("announce");
	}
	if (int err = put_out(line, vx_strlen(line)))
		report_write(err);
	free(line);
}

bool is_open(void)
{
	return message.sender.pidfd >= 0;
}

bool busy(void)
{
	return is_open() || !waiting.empty();
}

// The end of a record: a zero byte, or on a terminal a newline, with a
// mark before it when the message was cut short.
const char *record_end(ending how)
{
	if (!on_terminal)
		return "";
	return how == ending::finished ? "\n" : " [cut]\n";
}

// Refuses sender from now on, and tells it so with one SIGUSR2 when it
// catches or blocks that: our client then stops at once, where a sender
// that speaks only the plain protocol, and would die of it, waits out its
// bound.  The refused list takes the sender over; when it is full, it is
// let go.
void refuse(t_process &sender)
{
	if (signal_disposition(sender.pid, SIGUSR2, false) == disposition::takes)
		send_signal(sender, SIGUSR2);
	if (refused.push({sender}))
		sender.pidfd = -1;
	else
		release(sender);
}

void end_message(ending how)
{
	bool refusing = how == ending::silent || how == ending::unwritable;

	if (how != ending::finished)
		print_error("server", "message from ", message.sender.pid, " cut after ",
			    message.characters, message.characters == 1 ? " character: " : " characters: ",
			    why_cut[static_cast<int>(how)], refusing ? "; sender refused" : "");
	if (message.written) {
		const char *end = record_end(how);
		int err = put_out(end, *end ? vx_strlen(end) : 1);
		// A write that has just failed has been reported already.
		if (err && how != ending::unwritable)
			report_write(err);
	}
	if (refusing)
		refuse(message.sender);
	release(message.sender);
	follower.leave();
	message.count_bits = 0;
	message.character = 0;
	message.written = false;
	message.characters = 0;
}

// False when the sender could not be reached: its message is closed.
bool answer_sender(void)
{
	if (!send_signal(message.sender, SIGUSR1)) {
		end_message(ending::vanished);
		return false;
	}
	message.answered = monotonic_now();
	return true;
}

void take_bit(int bit)
{
	message.character |= bit << (bits_per_char - 1 - message.count_bits);
	if (++message.count_bits < bits_per_char) {
		answer_sender();
		return;
	}
	char c = static_cast<char>(message.character);
	message.count_bits = 0;
	message.character = 0;
	// A sender may change its binding in the middle of its message.
	follower.follow(message.sender.pid);
	// The seventh bit is answered only once its character is out, so
	// a sender never hears of a character that was not written.
	const char *out = c == '\0' && on_terminal ? record_end(ending::finished) : &c;
	if (int err = put_out(out, 1)) {
		report_write(err);
		end_message(ending::unwritable);
		return;
	}
	// The zero character closes the record itself.
	message.written = c != '\0';
	message.characters += c != '\0';
	if (answer_sender() && c == '\0')
		end_message(ending::finished);
}

void start_message(const t_process &sender, int bit)
{
	message.sender = sender;
	message.count_bits = 0;
	message.character = 0;
	message.written = false;
	message.characters = 0;
	follower.follow(sender.pid);
	take_bit(bit);
}

bool is_refused(pid_t pid)
{
	t_refused *entry = refused.find(pid);

	if (!entry)
		return false;
	if (!has_exited(entry->sender))
		return true;
	refused.remove(entry);
	return false;
}

// Follows a new sender.  A sender that is gone needs no word; one that
// cannot be followed for want of descriptors or memory is said once.
t_process follow_sender(pid_t pid)
{
	t_process sender = follow(pid);

	if (sender.pidfd >= 0) {
		cannot_follow = false;
	} else if (errno != ESRCH && !cannot_follow) {
		print_error("server", "cannot follow sender ", pid, ": ", strerror(errno));
		cannot_follow = true;
	}
	return sender;
}

// Standard signals do not queue, so a sender that waits for its answers
// has one bit at most to hold; a second comes only from one that does not.
void hold(const t_process &sender, int bit)
{
	waiting.push({sender, bit});
	// A sender that died in the middle of its message would otherwise
	// hold the turn until the next tick.
	if (has_exited(message.sender))
		end_message(ending::vanished);
}

// A user signal taken from the kernel and not yet acted on.
struct user_signal {
	int sig;		// 0: none
	siginfo_t info;
};

// Taken while looking at another sender's bit; acted on next.
user_signal deferred;

// Only a signal sent with kill names its sender truthfully: a queued one
// names whom it likes.  Our own signals and the kernel's are no bits
// either.
bool is_bit(const siginfo_t &info)
{
	return info.si_code == SI_USER && info.si_pid > 0 && info.si_pid != self;
}

// A sender that waits for its answers never has two bits in flight.  Two
// from one PID mean that one was left by an earlier process with that
// PID: neither can be trusted.  The other bit, when it came from someone
// else, is acted on next.
bool has_two_bits(pid_t pid, int sig)
{
	int other = sig == SIGUSR1 ? SIGUSR2 : SIGUSR1;
	sigset_t pending, only_other;
	struct timespec none = {0, 0};

	if (sigpending(&pending) == -1 || !sigismember(&pending, other))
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

// Whether a bit from a new sender can be held or open a message now.
bool has_room_for(pid_t pid)
{
	return !is_refused(pid) && !(is_open() && (waiting.full() || waiting.find(pid)));
}

// The new sender's bit opens a message, or waits for its turn.
void welcome(pid_t pid, int bit)
{
	t_process sender = follow_sender(pid);

	if (sender.pidfd < 0)
		return;		// a bit left behind by a process that is gone
	if (is_open()) {
		hold(sender, bit);
		return;
	}
	next_tick = seconds_after(monotonic_now(), tick_seconds);
	start_message(sender, bit);
}

// A sender that seemed not to take SIGUSR1, looked at again a few times
// before its bit is dropped: one that waits in sigtimedwait shows it
// unblocked, and not yet its wait, while it is on its way in or out, for
// as long as it is kept from running.
struct doubt {
	pid_t pid;		// 0: none
	int bit;
	int looks_left;
	long pause_ms;		// until the next look, doubled after each
	struct timespec next_look;
};

constexpr int doubtful_looks = 8;	// over about a quarter of a second
doubt doubtful;

void have_doubts(pid_t pid, int bit)
{
	if (doubtful.pid)
		return;		// one at a time; this one is dropped
	doubtful = {pid, bit, doubtful_looks, 2, milliseconds_after(monotonic_now(), 2)};
}

void look_again(const struct timespec &now)
{
	if (!doubtful.pid || !has_passed(doubtful.next_look, now))
		return;
	disposition seen = settled_disposition(doubtful.pid, SIGUSR1);
	if (seen == disposition::dies && --doubtful.looks_left > 0) {
		doubtful.pause_ms *= 2;
		doubtful.next_look = milliseconds_after(now, doubtful.pause_ms);
		return;
	}
	pid_t pid = doubtful.pid;
	doubtful.pid = 0;
	if ((seen == disposition::takes || seen == disposition::unknown) && has_room_for(pid))
		welcome(pid, doubtful.bit);
}

// A new sender, before its bit opens a message or is held: sure to have
// sent the bit itself, and sure to take the answer, which would kill a
// process that got a dead sender's PID.  Otherwise the bit is dropped
// unanswered.
void admit(pid_t pid, int sig)
{
	int bit = sig == SIGUSR1;

	if (has_two_bits(pid, sig)) {
		t_process sender = follow_sender(pid);
		if (sender.pidfd < 0)
			return;
		print_error("server", "sender ", pid, " refused: two bits pending from its PID");
		refuse(sender);
		return;
	}
	switch (settled_disposition(pid, SIGUSR1)) {
	case disposition::takes:
	case disposition::unknown:
		welcome(pid, bit);
		break;
	case disposition::dies:
		have_doubts(pid, bit);
		break;
	default:
		break;
	}
}

void take_signal(int sig, const siginfo_t &info)
{
	pid_t pid = info.si_pid;

	if (!is_bit(info))
		return;
	// The message's own sender costs no system call beyond the answer.
	if (is_open() && pid == message.sender.pid) {
		take_bit(sig == SIGUSR1);
		return;
	}
	if (has_room_for(pid) && pid != doubtful.pid)
		admit(pid, sig);
}

// The first waiter still alive takes the turn; one that cannot be answered
// passes it on.
void hand_over(void)
{
	while (!is_open() && !waiting.empty()) {
		t_waiter next = waiting.pop_front();
		if (has_exited(next.sender))
			release(next.sender);
		else
			start_message(next.sender, next.bit);
	}
}

bool is_silent(const struct timespec &now)
{
	return has_passed(seconds_after(message.answered, silence_seconds), now);
}

// A sender that vanished, or holds its turn in silence while others wait,
// loses it.  With nobody waiting, a stopped sender keeps its turn.
void tick(const struct timespec &now)
{
	if (is_open() && has_exited(message.sender))
		end_message(ending::vanished);
	else if (is_open() && !waiting.empty() && is_silent(now) && !refused.full())
		end_message(ending::silent);
	waiting.drop_exited();
	refused.drop_exited();
	next_tick = seconds_after(now, tick_seconds);
}

// The next user signal.  While anything is open the wait ends no later
// than the next tick, so no sender can hold the server by going silent;
// otherwise it sleeps until a signal comes.
int next_signal(const sigset_t *user_signals, siginfo_t *info)
{
	if (deferred.sig) {
		int sig = deferred.sig;
		*info = deferred.info;
		deferred.sig = 0;
		return sig;
	}
	if (!busy() && !doubtful.pid)
		return sigwaitinfo(user_signals, info);
	struct timespec wake = next_tick;
	if (doubtful.pid && (!busy() || has_passed(doubtful.next_look, next_tick)))
		wake = doubtful.next_look;
	struct timespec left = time_until(wake);
	return sigtimedwait(user_signals, info, &left);
}

int command_line(int ac, char **av)
{
	if (ac == 2 && (!vx_strcmp(av[1], "-h") || !vx_strcmp(av[1], "--help"))) {
		say(1, usage_line);
		say(1, options_help);
		return 0;
	}
	if (ac == 2 && !vx_strcmp(av[1], "--version")) {
		say(1, version_line);
		return 0;
	}
	say(2, usage_line);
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
	sigset_t user_signals;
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
	// A reader that goes away shows as EPIPE from write, and is reported.
	signal(SIGPIPE, SIG_IGN);
	self = getpid();
	on_terminal = isatty(1);
	message.sender.pidfd = -1;
	announce();
	for (;;) {
		int sig = next_signal(&user_signals, &info);
		if (sig == SIGUSR1 || sig == SIGUSR2)
			take_signal(sig, info);
		else if (sig == -1 && errno != EAGAIN && errno != EINTR)
			fail("sigtimedwait");
		if (busy() || doubtful.pid) {
			struct timespec now = monotonic_now();
			look_again(now);
			if (busy() && has_passed(next_tick, now))
				tick(now);
		}
		hand_over();
	}
}
