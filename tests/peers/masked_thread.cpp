// A program of two threads that takes no user signal: its main thread
// blocks both, its worker leaves them at their default.  /proc/PID/status
// shows the main thread's mask, as if the signals were held; a signal sent
// to the process goes to the worker, and kills it.  It answers nothing.

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "peer_wire.h"

namespace {

void *idle(void *)
{
	for (;;)
		pause();
}

} // namespace

int main()
{
	sigset_t both = peer::user_signals();
	pthread_t worker;

	// The worker takes the mask of the thread that starts it: nothing
	// blocked yet.
	if (pthread_create(&worker, nullptr, idle, nullptr) != 0)
		return 1;
	if (pthread_sigmask(SIG_BLOCK, &both, nullptr) != 0)
		return 1;
	peer::announce_pid();
	for (;;)
		pause();
}
