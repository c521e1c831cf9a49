// A message server that never runs a handler: both user signals blocked
// for good and taken one at a time with sigwaitinfo.

#include <cerrno>

#include "peer_wire.h"

int main()
{
	sigset_t both = peer::user_signals();
	peer::receiver wire;
	siginfo_t info;

	if (sigprocmask(SIG_BLOCK, &both, nullptr) == -1)
		return 1;
	peer::announce_pid();
	for (;;) {
		int sig = sigwaitinfo(&both, &info);
		if (sig > 0)
			wire.take(sig, info.si_pid);
		else if (errno != EINTR)
			return 1;
	}
}
