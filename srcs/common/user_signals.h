#ifndef USER_SIGNALS_H
#define USER_SIGNALS_H

#include <signal.h>

// How both programs take the user signals: blocked for good, so that none
// is lost and nothing runs in a signal handler, and taken only by a wait
// with their sender's details.  A handler is installed for each all the
// same, one that never runs, so that /proc shows that the process takes
// them: another process judges by that whether it may be sent them.
//
// Blocks SIGUSR1 and SIGUSR2, the two into *set, then installs one for
// SIGUSR1 and zero for SIGUSR2 (SA_SIGINFO); false, with errno set, when
// a call fails.
bool hold_user_signals(sigset_t *set, void (*one)(int, siginfo_t *, void *),
		       void (*zero)(int, siginfo_t *, void *));

#endif
