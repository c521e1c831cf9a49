/*
 * Blocks the two user signals before giving them handlers, so that one arriving in between stays
 * pending instead of ending the process.
 */
#include "user_signals.h"

namespace {

bool install(int sig, void (*handler)(int, siginfo_t *, void *))
{
	struct sigaction action = {};

	action.sa_sigaction = handler;
	action.sa_flags = SA_SIGINFO;
	sigemptyset(&action.sa_mask);
	return sigaction(sig, &action, nullptr) == 0;
}

} // namespace

bool hold_user_signals(sigset_t *set, void (*one)(int, siginfo_t *, void *),
		       void (*zero)(int, siginfo_t *, void *))
{
	sigemptyset(set);
	sigaddset(set, SIGUSR1);
	sigaddset(set, SIGUSR2);
	// The chain stops at the first failure, leaving that call's errno.
	return sigprocmask(SIG_BLOCK, set, nullptr) == 0 && install(SIGUSR1, one) &&
	       install(SIGUSR2, zero);
}
