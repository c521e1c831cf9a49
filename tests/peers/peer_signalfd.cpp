// A message server that reads the user signals from a signalfd, blocked
// for good so that only the descriptor ever sees them.

#include <cerrno>
#include <sys/signalfd.h>

#include "peer_wire.h"

int main()
{
	sigset_t both = peer::user_signals();
	peer::receiver wire;
	struct signalfd_siginfo info;

	if (sigprocmask(SIG_BLOCK, &both, nullptr) == -1)
		return 1;
	int fd = signalfd(-1, &both, SFD_CLOEXEC);
	if (fd < 0)
		return 1;
	peer::announce_pid();
	for (;;) {
		ssize_t got = read(fd, &info, sizeof info);
		if (got == sizeof info)
			wire.take(static_cast<int>(info.ssi_signo), static_cast<pid_t>(info.ssi_pid));
		else if (got != -1 || errno != EINTR)
			return 1;
	}
}
