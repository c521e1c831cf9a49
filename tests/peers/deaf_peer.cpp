// A process that takes the user signals with a handler and never answers:
// to a client it looks like a server busy with other senders' messages.

#include <csignal>
#include <unistd.h>

#include "peer_wire.h"

static void deaf(int)
{
}

int main()
{
	signal(SIGUSR1, deaf);
	signal(SIGUSR2, deaf);
	peer::announce_pid();
	for (;;)
		pause();
}
