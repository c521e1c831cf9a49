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
// bytes; without it the sender writes nothing.  Each side waits for
// signals the way its real counterpart does, so the only difference left
// is the real programs' own work.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BITS_PER_CHAR = 7 };

static volatile sig_atomic_t bits_taken;
static volatile sig_atomic_t character;

static void take_bit(int bit, const siginfo_t *info)
{
	if (bit)
		character = character | 1 << (BITS_PER_CHAR - 1 - bits_taken);
	bits_taken = bits_taken + 1;
	if (bits_taken == BITS_PER_CHAR) {
		char c = static_cast<char>(character);
		(void)!write(1, &c, 1);
		bits_taken = 0;
		character = 0;
	}
	if (info->si_pid > 0)
		kill(info->si_pid, SIGUSR1);
}

static void on_one(int, siginfo_t *info, void *) { take_bit(1, info); }
static void on_zero(int, siginfo_t *info, void *) { take_bit(0, info); }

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

static void install(int sig_num, void (*handler)(int, siginfo_t *, void *))
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO;
	sigemptyset(&action.sa_mask);
	sigaddset(&action.sa_mask, SIGUSR1);
	sigaddset(&action.sa_mask, SIGUSR2);
	sigaction(sig_num, &action, nullptr);
}

static int receive(sigset_t *waiting)
{
	install(SIGUSR1, on_one);
	install(SIGUSR2, on_zero);
	printf("%d\n", static_cast<int>(getpid()));
	fflush(stdout);
	for (;;)
		sigsuspend(waiting);
}

// Like the client: the acknowledgement is taken with the signal blocked,
// and the first one is the sender's own.  Every bit is a 0 here: the wire
// cost does not depend on the value.
static int send(int pid, int length, int tracing)
{
	sigset_t ack;
	struct timespec patience = {5, 0};
	int bits = BITS_PER_CHAR * (length + 1);

	if (pid <= 0 || length < 0)
		return 2;
	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	kill(getpid(), SIGUSR1);
	for (int bit = 0;; bit++) {
		if (sigtimedwait(&ack, nullptr, &patience) != SIGUSR1)
			return 1;
		if (bit == bits)
			return 0;
		kill(pid, SIGUSR2);
		if (tracing)
			trace(length, bit);
	}
}

int main(int ac, char **av)
{
	sigset_t user_signals;
	sigset_t waiting;

	sigemptyset(&user_signals);
	sigaddset(&user_signals, SIGUSR1);
	sigaddset(&user_signals, SIGUSR2);
	sigprocmask(SIG_BLOCK, &user_signals, &waiting);
	sigdelset(&waiting, SIGUSR1);
	sigdelset(&waiting, SIGUSR2);
	if (ac == 2 && strcmp(av[1], "receive") == 0)
		return receive(&waiting);
	if ((ac == 4 || ac == 5) && strcmp(av[1], "send") == 0)
		return send(atoi(av[2]), atoi(av[3]), ac == 5 && strcmp(av[4], "trace") == 0);
	fputs("usage: pingpong receive | pingpong send PID LENGTH [trace]\n", stderr);
	return 2;
}
