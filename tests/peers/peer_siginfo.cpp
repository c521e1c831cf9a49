// A message server as the README's protocol allows the simplest one to be
// written: SA_SIGINFO handlers for both user signals, each bit taken and
// answered in the handler, and a main loop that only sleeps.

#include <cerrno>

#include "peer_wire.h"

namespace {

peer::receiver wire;

void on_bit(int sig, siginfo_t *info, void *)
{
	int saved = errno;

	wire.take(sig, info->si_pid);
	errno = saved;
}

} // namespace

int main()
{
	struct sigaction action = {};
	sigset_t nothing;

	action.sa_sigaction = on_bit;
	action.sa_flags = SA_SIGINFO | SA_RESTART;
	action.sa_mask = peer::user_signals();
	if (sigaction(SIGUSR1, &action, nullptr) == -1 || sigaction(SIGUSR2, &action, nullptr) == -1)
		return 1;
	peer::announce_pid();
	sigemptyset(&nothing);
	for (;;)
		sigsuspend(&nothing);
}
