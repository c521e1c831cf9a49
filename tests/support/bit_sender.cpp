/*
 * Sends bits as signals and counts the answers. The constructor blocks SIGUSR1 before any bit can
 * go out, so an early answer stays pending until sigtimedwait takes it; the destructor puts the
 * old action and mask back. Text goes down through characters to single bits, stopping at the
 * first that fails.
 */
#include "bit_sender.h"

#include <cstdlib>
#include <ctime>

// Never run: SIGUSR1 stays blocked and is taken by the wait.
static void never_run(int)
{
}

bit_sender::bit_sender(pid_t target) : target_(target)
{
	sigset_t ack;

	// 0 and below name process groups, not a server.
	if (target_ <= 0)
		std::abort();
	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	sigprocmask(SIG_BLOCK, &ack, &old_mask_);
	struct sigaction takes = {};
	takes.sa_handler = never_run;
	sigemptyset(&takes.sa_mask);
	sigaction(SIGUSR1, &takes, &old_action_);
}

bit_sender::~bit_sender()
{
	sigaction(SIGUSR1, &old_action_, nullptr);
	sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

static bool wait_ack(pid_t from, std::chrono::milliseconds timeout)
{
	sigset_t ack;
	siginfo_t info;
	auto deadline = std::chrono::steady_clock::now() + timeout;

	sigemptyset(&ack);
	sigaddset(&ack, SIGUSR1);
	for (;;) {
		// Worked out anew each turn, so that signals from other senders, which are dropped, cannot
		// stretch the timeout.
		auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
			deadline - std::chrono::steady_clock::now());
		// Zero still takes a signal already pending; a negative time would be refused.
		if (left < 0ns)
			left = 0ns;
		struct timespec wait = {static_cast<time_t>(left.count() / 1000000000),
					static_cast<long>(left.count() % 1000000000)};
		if (sigtimedwait(&ack, &info, &wait) == -1)
			return false;
		if (info.si_pid == from)
			return true;
	}
}

bool bit_sender::post(int bit)
{
	return kill(target_, bit ? SIGUSR1 : SIGUSR2) == 0;
}

bool bit_sender::await(std::chrono::milliseconds timeout)
{
	if (!wait_ack(target_, timeout))
		return false;
	acknowledged_++;
	return true;
}

bool bit_sender::send_bit(int bit, std::chrono::milliseconds timeout)
{
	return post(bit) && await(timeout);
}

bool bit_sender::send_char(unsigned char c)
{
	// 'A' (65) goes out as 1000001; bit 7 is never sent.
	for (int position = 6; position >= 0; position--)
		if (!send_bit((c >> position) & 1))
			return false;
	return true;
}

bool bit_sender::send_text(const std::string &text)
{
	for (unsigned char c : text)
		if (!send_char(c))
			return false;
	return true;
}

bool bit_sender::stray_acknowledgement()
{
	// This takes the acknowledgement it finds, without counting it.
	return wait_ack(target_, 0ms);
}
