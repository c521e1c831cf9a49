// The floor under the client and server: the same signal exchange with
// nothing else in it.
//
//   pingpong receive                  acknowledge every bit, write each
//                                     7-bit character, like the server
//   pingpong send PID LENGTH [trace]  send LENGTH characters and the
//                                     terminating zero, one bit per
//                                     acknowledgement, like the client
//
// With "trace" the sender also makes, after each bit, as many one-byte
// writes to standard output as the client's trace line for that bit has
// bytes; without it the sender writes nothing.  Each side makes the system
// calls its real counterpart makes for a bit: the user signals stay
// blocked and are taken with sigtimedwait under a timeout worked out from
// CLOCK_MONOTONIC (which costs no system call), and every signal to the
// other side goes through a pidfd, opened once, with pidfd_send_signal.
// The only difference left is the real programs' own work.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { BITS_PER_CHAR = 7 };

// The real programs' timings, so that the waits are the same calls with
// the same kind of timeout.
enum { TICK_SECONDS = 1, FIRST_ANSWER_SECONDS = 60, ANSWER_SECONDS = 5 };

// Called through syscall, as the real programs do: not every C library
// wraps them.
static int pidfd_open(pid_t pid)
{
	return pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
}

static bool pidfd_signal(int pidfd, int sig)
{
	return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

// A pidfd polls readable once its process has exited.
static bool has_exited(int pidfd)
{
	struct pollfd exit = {pidfd, POLLIN, 0};

	return poll(&exit, 1, 0) == 1 && (exit.revents & POLLIN);
}

// Opened the way the real programs follow a process: a process already
// gone gives -1.
static int follow(pid_t pid)
{
	int pidfd = pidfd_open(pid);

	if (pidfd >= 0 && has_exited(pidfd)) {
		close(pidfd);
		pidfd = -1;
	}
	return pidfd;
}

static struct timespec now(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t;
}

static struct timespec after(struct timespec t, int seconds)
{
	t.tv_sec += seconds;
	return t;
}

static bool passed(const struct timespec &deadline, const struct timespec &t)
{
	return t.tv_sec > deadline.tv_sec || (t.tv_sec == deadline.tv_sec && t.tv_nsec >= deadline.tv_nsec);
}

static struct timespec until(const struct timespec &deadline)
{
	struct timespec t = now();
	struct timespec left = {0, 0};

	if (passed(deadline, t))
		return left;
	left.tv_sec = deadline.tv_sec - t.tv_sec;
	left.tv_nsec = deadline.tv_nsec - t.tv_nsec;
	if (left.tv_nsec < 0) {
		left.tv_nsec += 1000000000L;
		left.tv_sec--;
	}
	return left;
}

// The one sender the receiver follows.
struct sender {
	pid_t pid = 0;
	int pidfd = -1;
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
	if (info.si_pid != from.pid || from.pidfd < 0) {
		if (from.pidfd >= 0)
			close(from.pidfd);
		from = sender();
		from.pid = info.si_pid;
		from.pidfd = follow(info.si_pid);
		if (from.pidfd < 0)
			return;
	}
	if (bit)
		from.character |= 1 << (BITS_PER_CHAR - 1 - from.bits_taken);
	if (++from.bits_taken == BITS_PER_CHAR) {
		char c = static_cast<char>(from.character);
		(void)!write(1, &c, 1);
		from.bits_taken = 0;
		from.character = 0;
	}
	if (!pidfd_signal(from.pidfd, SIGUSR1)) {
		close(from.pidfd);
		from.pidfd = -1;
	}
}

// Like the server: idle, it sleeps until a signal comes; with a sender it
// waits at most until the next tick, where it looks whether the sender is
// still there.
static int receive(const sigset_t *user_signals)
{
	pid_t self = getpid();
	struct timespec tick = after(now(), TICK_SECONDS);
	sender from;
	siginfo_t info;

	printf("%d\n", static_cast<int>(self));
	fflush(stdout);
	for (;;) {
		int sig;
		if (from.pidfd < 0) {
			sig = sigwaitinfo(user_signals, &info);
		} else {
			struct timespec left = until(tick);
			sig = sigtimedwait(user_signals, &info, &left);
		}
		if (sig == SIGUSR1 || sig == SIGUSR2) {
			bool was_idle = from.pidfd < 0;
			take_bit(from, sig == SIGUSR1, info, self);
			if (was_idle)
				tick = after(now(), TICK_SECONDS);
		} else if (sig == -1 && errno != EAGAIN && errno != EINTR) {
			return 1;
		}
		if (from.pidfd >= 0 && passed(tick, now())) {
			if (has_exited(from.pidfd)) {
				close(from.pidfd);
				from.pidfd = -1;
			}
			tick = after(now(), TICK_SECONDS);
		}
	}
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
	int index = bit / BITS_PER_CHAR;
	int mask = index == length ? 64 : 64 >> (bit % BITS_PER_CHAR);

	for (int n = trace_bytes(length, index, mask); n > 0; n--)
		(void)!write(1, "x", 1);
}

static bool is_answer(const siginfo_t &info, pid_t from)
{
	return info.si_code == SI_USER && info.si_pid == from;
}

// Like the client's wait for an answer: at most bound seconds, with a look
// once a second whether the receiver still exists.
static bool wait_answer(const sigset_t *ack, pid_t from, int pidfd, int bound)
{
	struct timespec start = now();
	struct timespec deadline = after(start, bound);
	struct timespec look = after(start, 1);
	siginfo_t info;

	for (;;) {
		struct timespec left = until(passed(look, deadline) ? deadline : look);
		int sig = sigtimedwait(ack, &info, &left);
		if (sig == SIGUSR1) {
			if (is_answer(info, from))
				return true;
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return false;
		struct timespec t = now();
		if (passed(deadline, t))
			return false;
		if (passed(look, t)) {
			if (has_exited(pidfd))
				return false;
			look = after(t, 1);
		}
	}
}

// Like the client: its own SIGUSR1 starts the first step, then each bit
// goes out, is traced, and waits for its answer.  Every bit is a 0 here:
// the wire cost does not depend on the value.
static int send(int pid, int length, int tracing)
{
	sigset_t ack;
	struct timespec none = {0, 0};
	siginfo_t info;
	int bits = BITS_PER_CHAR * (length + 1);

	if (pid <= 0 || length < 0 || pid == getpid())
		return 2;
	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	int pidfd = follow(pid);
	if (pidfd < 0)
		return 1;
	if (kill(getpid(), SIGUSR1) == -1 || sigtimedwait(&ack, &info, &none) != SIGUSR1)
		return 1;
	for (int bit = 0; bit < bits; bit++) {
		if (!pidfd_signal(pidfd, SIGUSR2))
			return 1;
		if (tracing)
			trace(length, bit);
		if (!wait_answer(&ack, pid, pidfd, bit ? ANSWER_SECONDS : FIRST_ANSWER_SECONDS))
			return 1;
	}
	close(pidfd);
	return 0;
}

int main(int ac, char **av)
{
	sigset_t user_signals;

	sigemptyset(&user_signals);
	sigaddset(&user_signals, SIGUSR1);
	sigaddset(&user_signals, SIGUSR2);
	sigprocmask(SIG_BLOCK, &user_signals, nullptr);
	if (ac == 2 && strcmp(av[1], "receive") == 0)
		return receive(&user_signals);
	if ((ac == 4 || ac == 5) && strcmp(av[1], "send") == 0)
		return send(atoi(av[2]), atoi(av[3]), ac == 5 && strcmp(av[4], "trace") == 0);
	fputs("usage: pingpong receive | pingpong send PID LENGTH [trace]\n", stderr);
	return 2;
}
