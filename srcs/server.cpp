#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libvx.h"
#include "server.h"

t_message message;

enum { BITS_PER_CHAR = 7 };

static void fail(const char *what)
{
	const char *reason = strerror(errno);

	vx_putstr_fd("server: ", 2);
	vx_putstr_fd(what, 2);
	vx_putstr_fd(": ", 2);
	vx_putstr_fd(reason, 2);
	vx_putstr_fd("\n", 2);
	exit(1);
}

// A sender the kernel did not name (si_pid 0) cannot be answered: kill(0, ...)
// would signal our own process group.
static void acknowledge(pid_t sender)
{
	if (sender > 0)
		kill(sender, SIGUSR1);
}

// A zombie still counts as existing until its parent reaps it.
static int has_vanished(pid_t sender)
{
	return sender > 0 && kill(sender, 0) == -1 && errno == ESRCH;
}

void init_message(void)
{
	message.count_bits = 0;
	message.character = 0;
	message.sender = 0;
	message.unanswered = 0;
}

// Writes a completed character, then releases its sender's next bit.  The
// seventh bit is answered only here, so no bit can land on a character that
// has not been written yet.
void concat_msg(void)
{
	pid_t sender;

	if (message.count_bits != BITS_PER_CHAR)
		return;
	vx_putchar(static_cast<char>(message.character));
	sender = message.unanswered;
	init_message();
	acknowledge(sender);
}

static void take_bit(int bit, const siginfo_t *info)
{
	int saved_errno = errno;
	pid_t sender = info->si_pid;

	// With both user signals in each action's mask, one sigsuspend runs one
	// handler, and the main loop writes a completed character before it
	// waits again.  Should a system deliver two bits in one wake-up, the
	// character is written here first; concat_msg is safe in a handler
	// because the main loop runs it with both user signals blocked.
	concat_msg();
	// A half-built character whose sender died would otherwise swallow the
	// first bits of the next message and shift everything after it.
	if (message.count_bits > 0 && sender != message.sender && has_vanished(message.sender))
		init_message();
	if (message.count_bits == 0)
		message.sender = sender;
	if (bit)
		message.character = message.character | 1 << (BITS_PER_CHAR - 1 - message.count_bits);
	message.count_bits = message.count_bits + 1;
	if (message.count_bits == BITS_PER_CHAR)
		message.unanswered = sender;
	else
		acknowledge(sender);
	errno = saved_errno;
}

void sig_handler_1(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	take_bit(1, info);
}

void sig_handler_2(int sig_num, siginfo_t *info, void *context)
{
	(void)sig_num;
	(void)context;
	take_bit(0, info);
}

// Both user signals are blocked while either handler runs, so the handlers
// never nest.
static void install(int sig_num, void (*handler)(int, siginfo_t *, void *))
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO;
	sigemptyset(&action.sa_mask);
	sigaddset(&action.sa_mask, SIGUSR1);
	sigaddset(&action.sa_mask, SIGUSR2);
	if (sigaction(sig_num, &action, nullptr) == -1)
		fail("sigaction");
}

int main(void)
{
	sigset_t user_signals;
	sigset_t waiting;

	// The user signals are let in only inside sigsuspend: a bit that comes
	// while a character is being written waits there, and no wake-up is lost.
	sigemptyset(&user_signals);
	sigaddset(&user_signals, SIGUSR1);
	sigaddset(&user_signals, SIGUSR2);
	if (sigprocmask(SIG_BLOCK, &user_signals, &waiting) == -1)
		fail("sigprocmask");
	sigdelset(&waiting, SIGUSR1);
	sigdelset(&waiting, SIGUSR2);

	install(SIGUSR1, sig_handler_1);
	install(SIGUSR2, sig_handler_2);
	// A reader that goes away costs the output, not the server.
	signal(SIGPIPE, SIG_IGN);
	vx_putnbrendl(getpid());
	init_message();
	for (;;) {
		sigsuspend(&waiting);
		concat_msg();
	}
}
