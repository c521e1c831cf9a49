// A program that cleans up on any signal that would end it: every
// catchable signal whose default action terminates the process has a
// handler, which puts the default back and raises the signal again, so
// that the program still dies of it, as shells and many daemons do.  It
// answers nothing: it is no message server, only looks like one.

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The standard signals whose default action is to terminate (with or
// without a core); the real-time ones follow from SIGRTMIN to SIGRTMAX.
constexpr int terminating[] = {
	SIGHUP,	 SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
	SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
	SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};

void clean_up_and_die(int sig)
{
	struct sigaction fallback = {};

	fallback.sa_handler = SIG_DFL;
	sigaction(sig, &fallback, nullptr);
	raise(sig);	// delivered with the default once this handler returns
}

bool catch_signal(int sig)
{
	struct sigaction action = {};

	action.sa_handler = clean_up_and_die;
	sigfillset(&action.sa_mask);
	return sigaction(sig, &action, nullptr) == 0;
}

} // namespace

int main()
{
	for (int sig : terminating)
		if (!catch_signal(sig))
			return 1;
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		if (!catch_signal(sig))
			return 1;
	char line[24];
	int length = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
	if (length > 0)
		(void)!write(STDOUT_FILENO, line, static_cast<size_t>(length));
	for (;;)
		pause();
}
