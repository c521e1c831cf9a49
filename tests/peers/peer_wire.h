#ifndef PEER_WIRE_H
#define PEER_WIRE_H

// What every test peer shares: its PID line, and the receiving half of
// the signal bit protocol.  A peer serves one sender at a time and trusts
// it, as a small program written against the README would; the bits come
// from whoever sent them.

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

namespace peer {

// Written once the peer takes the user signals: a test that has read it
// may send at once.
inline void announce_pid()
{
	char line[24];
	int length = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));

	if (length > 0)
		(void)!write(STDOUT_FILENO, line, static_cast<size_t>(length));
}

// Takes one bit, writes the character it completes (a message's zero
// character as a zero byte), then answers the sender.  Only
// async-signal-safe calls, so that a handler may call it; the signal
// handlers are masked against each other, so one bit is taken at a time.
class receiver {
public:
	void take(int sig, pid_t sender)
	{
		character_ = static_cast<sig_atomic_t>(character_ << 1 | (sig == SIGUSR1));
		bits_ = bits_ + 1;
		if (bits_ == 7) {
			char c = static_cast<char>(character_);
			(void)!write(STDOUT_FILENO, &c, 1);
			bits_ = 0;
			character_ = 0;
		}
		if (sender > 0)
			kill(sender, SIGUSR1);
	}

private:
	volatile sig_atomic_t character_ = 0;
	volatile sig_atomic_t bits_ = 0;
};

// Both user signals, for masks.
inline sigset_t user_signals()
{
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGUSR2);
	return set;
}

} // namespace peer

#endif
