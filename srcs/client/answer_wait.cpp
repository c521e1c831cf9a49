/*
 * Sorts signals taken from the kernel into a sender's words. word_of judges signal and sender
 * together; take_pending applies it until a word turns up, while next_word leaves the judging to
 * its caller.
 */
#include "answer_wait.h"

namespace {

// Only kill names its sender truthfully: a queued signal can name anyone.
bool is_answer(const siginfo_t &info, pid_t from)
{
	return info.si_code == SI_USER && info.si_pid == from;
}

} // namespace

heard word_of(int sig, const siginfo_t &info, pid_t from)
{
	if ((sig != SIGUSR1 && sig != SIGUSR2) || !is_answer(info, from))
		return heard::nothing;
	return sig == SIGUSR1 ? heard::answer : heard::refused;
}

heard take_pending(const sigset_t *signals, pid_t from)
{
	// A zero timeout only polls: with nothing pending, sigtimedwait returns -1 at once and the
	// loop ends.
	struct timespec none = {0, 0};
	siginfo_t info;

	for (int sig; (sig = sigtimedwait(signals, &info, &none)) > 0;)
		if (heard word = word_of(sig, info, from); word != heard::nothing)
			return word;
	return heard::nothing;
}

int next_word(const sigset_t *signals, bool ticked, const struct timespec &due, siginfo_t *info)
{
	if (ticked)
		return sigwaitinfo(signals, info);
	struct timespec left = time_until(due);
	return sigtimedwait(signals, info, &left);
}
