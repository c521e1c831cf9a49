// The floor under the client and server: the same signal exchange with
// nothing else in it.
//
//   pingpong receive                  acknowledge every bit, write each
//                                     7-bit character, like the server
//   pingpong send PID LENGTH [trace]  send LENGTH characters and the
//                                     terminating zero, one bit per
//                                     acknowledgement, like the client
//   pingpong receive bare             the same with kill and sigwaitinfo
//   pingpong send PID LENGTH bare     alone: no pidfd, no timeout, no
//                                     clock; the least an exchange can
//                                     cost, under the programs' own calls
//
// With "trace" the sender also makes, after each bit, as many one-byte
// writes to standard output as the client's trace line for that bit has
// bytes; without it the sender writes nothing.  Each side makes the system
// calls its real counterpart makes for a bit: the user signals stay
// blocked and are taken with sigwaitinfo, woken at the bounds by the same
// repeating timer as the programs', time read from CLOCK_MONOTONIC (which
// costs no system call), and every signal to the other side goes through
// a pidfd, opened once, with pidfd_send_signal.  The only difference left
// is the real programs' own work.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// The same clock, process handles, bounds and wait for an answer as the
// real programs, so that the waits are the same calls with the same kind
// of timeout.
#include "answer_wait.h"
#include "monotonic.h"
#include "process_handle.h"
#include "protocol.h"
#include "wake_timer.h"

// The one sender the receiver follows.
struct sender {
	t_process process = {0, -1};
	int bits_taken = 0;
	int character = 0;
};

// Like the server's bit from the open message's sender: the seventh bit is
// answered once its character is out.  A bit from another process makes it
// the sender (its pidfd opened there, once); the bits pingpong sends are all
// zero, so the receiver does not close at the zero character, where the
// server would, or every character would cost a pidfd of its own.
static void take_bit(sender &from, int bit, const siginfo_t &info, pid_t self)
{
	if (info.si_code != SI_USER || info.si_pid <= 0 || info.si_pid == self)
		return;
	if (info.si_pid != from.process.pid || from.process.pidfd < 0) {
		release(from.process);
		from = sender();
		from.process = follow(info.si_pid);
		if (from.process.pidfd < 0)
			return;
	}
	if (bit)
		from.character |= 1 << (bits_per_char - 1 - from.bits_taken);
	if (++from.bits_taken == bits_per_char) {
		char c = static_cast<char>(from.character);
		(void)!write(1, &c, 1);
		from.bits_taken = 0;
		from.character = 0;
	}
	if (!send_signal(from.process, SIGUSR1))
		release(from.process);
}

// Like the server: idle, it sleeps until a signal comes; with a sender
// the wake timer runs, and at the next tick after a second it looks
// whether the sender is still there.
static int receive(const sigset_t *user_signals)
{
	pid_t self = getpid();
	struct timespec tick = seconds_after(monotonic_now(), tick_seconds);
	sender from;
	siginfo_t info;
	sigset_t waited = *user_signals;
	bool ticking = false;

	if (!take_wake_signal(&waited))
		return 1;
	printf("%d\n", static_cast<int>(self));
	fflush(stdout);
	for (;;) {
		bool busy = from.process.pidfd >= 0;
		if (busy != ticking && set_wake_timer(busy))
			ticking = busy;
		int sig = sigwaitinfo(&waited, &info);
		if (sig == SIGUSR1 || sig == SIGUSR2) {
			bool was_idle = from.process.pidfd < 0;
			take_bit(from, sig == SIGUSR1, info, self);
			if (was_idle)
				tick = seconds_after(monotonic_now(), tick_seconds);
		} else if (sig == -1 && errno != EAGAIN && errno != EINTR) {
			return 1;
		}
		struct timespec now = monotonic_now();
		if (from.process.pidfd >= 0 && has_passed(tick, now)) {
			if (has_exited(from.process))
				release(from.process);
			tick = seconds_after(now, tick_seconds);
		}
	}
}

// The bare receiver: every bit answered with kill to whoever sent it, a
// character written at every seventh.
static int receive_bare(const sigset_t *user_signals)
{
	siginfo_t info;
	int bits_taken = 0;
	int character = 0;

	printf("%d\n", static_cast<int>(getpid()));
	fflush(stdout);
	for (;;) {
		int sig = sigwaitinfo(user_signals, &info);
		if (sig == -1 && errno == EINTR)
			continue;
		if (sig == -1)
			return 1;
		if (info.si_code != SI_USER || info.si_pid <= 0)
			continue;
		character |= (sig == SIGUSR1) << (bits_per_char - 1 - bits_taken);
		if (++bits_taken == bits_per_char) {
			char c = static_cast<char>(character);
			(void)!write(1, &c, 1);
			bits_taken = 0;
			character = 0;
		}
		kill(info.si_pid, SIGUSR1);
	}
}

// The bare sender: kill, then sigwaitinfo for the answer.
static int send_bare(int pid, int length)
{
	sigset_t ack;
	siginfo_t info;
	int bits = bits_per_char * (length + 1);

	if (pid <= 0 || length < 0 || pid == getpid())
		return 2;
	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	for (int bit = 0; bit < bits; bit++) {
		if (kill(pid, SIGUSR2) == -1)
			return 1;
		int sig;
		while ((sig = sigwaitinfo(&ack, &info)) == -1 && errno == EINTR)
			;
		if (sig != SIGUSR1)
			return 1;
	}
	return 0;
}

static int digits(int n)
{
	int count = 1;

	while (n >= 10) {
		n /= 10;
		count++;
	}
	return count;
}

// Bytes of the client's trace line for a bit of character index: the
// mask in base two, then " (%i) - [%i] %s\n" with the mask, the index and
// the rest of the message.  Every bit of the terminator goes with mask 64.
static int trace_bytes(int length, int index, int mask)
{
	int binary = 0;

	for (int m = mask; m > 0; m >>= 1)
		binary++;
	return binary + 2 + digits(mask) + 5 + digits(index) + 2 + (length - index) + 1;
}

static void trace(int length, int bit)
{
	int index = bit / bits_per_char;
	int mask = index == length ? first_mask : first_mask >> (bit % bits_per_char);

	for (int n = trace_bytes(length, index, mask); n > 0; n--)
		(void)!write(1, "x", 1);
}

// Like the client: its own SIGUSR1 starts the first step, then each bit
// goes out, is traced, and waits for its answer.  Every bit is a 0 here:
// the wire cost does not depend on the value.
static int send(int pid, int length, int tracing)
{
	sigset_t ack;
	int bits = bits_per_char * (length + 1);
	auto nothing_to_say = [](const struct timespec &) {};

	if (pid <= 0 || length < 0 || pid == getpid())
		return 2;
	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	if (!take_wake_signal(&ack) || !set_wake_timer(true))
		return 1;
	t_process receiver = follow(pid);
	if (receiver.pidfd < 0)
		return 1;
	if (kill(getpid(), SIGUSR1) == -1 || take_pending(&ack, getpid()) != heard::answer)
		return 1;
	for (int bit = 0; bit < bits; bit++) {
		if (!send_signal(receiver, SIGUSR2))
			return 1;
		if (tracing)
			trace(length, bit);
		// The same clock read as the client's for a bit: the time it was
		// sent, and the deadline from it.
		struct timespec sent = monotonic_now();
		struct timespec deadline = seconds_after(sent, default_wait_seconds);
		if (wait_answer(&ack, true, receiver, sent, deadline, answer_look_ms, nothing_to_say) !=
		    heard::answer)
			return 1;
	}
	release(receiver);
	return 0;
}

int main(int ac, char **av)
{
	sigset_t user_signals;

	sigemptyset(&user_signals);
	sigaddset(&user_signals, SIGUSR1);
	sigaddset(&user_signals, SIGUSR2);
	sigprocmask(SIG_BLOCK, &user_signals, nullptr);
	bool bare = strcmp(av[ac - 1], "bare") == 0;
	if ((ac == 2 || (ac == 3 && bare)) && strcmp(av[1], "receive") == 0)
		return bare ? receive_bare(&user_signals) : receive(&user_signals);
	if ((ac == 4 || ac == 5) && strcmp(av[1], "send") == 0 && bare)
		return send_bare(atoi(av[2]), atoi(av[3]));
	if ((ac == 4 || ac == 5) && strcmp(av[1], "send") == 0)
		return send(atoi(av[2]), atoi(av[3]), ac == 5 && strcmp(av[4], "trace") == 0);
	fputs("usage: pingpong receive [bare] | pingpong send PID LENGTH [trace | bare]\n", stderr);
	return 2;
}
