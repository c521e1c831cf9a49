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
cpu_follower follower;

enum class ending { finished, vanished, silent, unwritable };

const char usage_line[] = "usage: ./server\n";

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

void end_message(ending how)
{
	if (message.written) {
		int err = put_out("", 1);
		// A write that has just failed has been reported already.
		if (err && how != ending::unwritable)
			report_write(err);
	}
	if ((how == ending::silent || how == ending::unwritable) &&
	    refused.push({message.sender}))
		message.sender.pidfd = -1;
	release(message.sender);
	follower.leave();
	message.count_bits = 0;
	message.character = 0;
	message.written = false;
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
	if (int err = put_out(&c, 1)) {
		report_write(err);
		end_message(ending::unwritable);
		return;
	}
	// The zero character closes the record itself.
	message.written = c != '\0';
	if (answer_sender() && c == '\0')
		end_message(ending::finished);
}

void start_message(const t_process &sender, int bit)
{
	message.sender = sender;
	message.count_bits = 0;
	message.character = 0;
	message.written = false;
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

// Standard signals do not queue, so a sender that waits for its answers
// has one bit at most to hold; a second comes only from one that does not.
void hold(pid_t pid, int bit)
{
	if (waiting.full() || waiting.find(pid))
		return;
	t_process sender = follow(pid);
	if (sender.pidfd < 0)
		return;
	waiting.push({sender, bit});
	// A sender that died in the middle of its message would otherwise
	// hold the turn until the next tick.
	if (has_exited(message.sender))
		end_message(ending::vanished);
}

void take_signal(int bit, const siginfo_t &info)
{
	pid_t pid = info.si_pid;

	// Only a signal sent with kill names its sender truthfully: a queued
	// one names whom it likes.  Our own signals and the kernel's are no
	// bits either.
	if (info.si_code != SI_USER || pid <= 0 || pid == self)
		return;
	// The message's own sender costs no system call beyond the answer.
	if (is_open() && pid == message.sender.pid) {
		take_bit(bit);
		return;
	}
	if (is_refused(pid))
		return;
	if (is_open()) {
		hold(pid, bit);
		return;
	}
	t_process sender = follow(pid);
	if (sender.pidfd < 0)
		return;		// a bit left behind by a process that is gone
	next_tick = seconds_after(monotonic_now(), tick_seconds);
	start_message(sender, bit);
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
	if (!busy())
		return sigwaitinfo(user_signals, info);
	struct timespec left = time_until(next_tick);
	return sigtimedwait(user_signals, info, &left);
}

int command_line(int ac, char **av)
{
	if (ac == 2 && (!vx_strcmp(av[1], "-h") || !vx_strcmp(av[1], "--help"))) {
		say(1, usage_line);
		return 0;
	}
	say(2, usage_line);
	return 2;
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
	// A reader that goes away shows as EPIPE from write, and is reported.
	signal(SIGPIPE, SIG_IGN);
	self = getpid();
	message.sender.pidfd = -1;
	announce();
	for (;;) {
		int sig = next_signal(&user_signals, &info);
		if (sig == SIGUSR1 || sig == SIGUSR2)
			take_signal(sig == SIGUSR1, info);
		else if (sig == -1 && errno != EAGAIN && errno != EINTR)
			fail("sigtimedwait");
		if (busy()) {
			struct timespec now = monotonic_now();
			if (has_passed(next_tick, now))
				tick(now);
		}
		hand_over();
	}
}
