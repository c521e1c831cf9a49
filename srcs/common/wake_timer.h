#ifndef WAKE_TIMER_H
#define WAKE_TIMER_H

#include <signal.h>
#include <sys/time.h>

// The clock that wakes a wait for signals: a repeating timer whose SIGALRM
// stays blocked and is taken by the wait itself, beside the signals it
// waits for.  A wait with a timeout of its own arms and cancels a kernel
// timer every time, which at one wait a bit costs as much as a tenth of
// the whole exchange; this one is armed once, and the bounds kept at its
// ticks are kept to within one tick.
constexpr long wake_tick_us = 100000;

// Adds the timer's signal to waited and blocks it there, its disposition
// the default one: an ignored signal would never reach the wait.
inline bool take_wake_signal(sigset_t *waited)
{
	struct sigaction plain = {};

	plain.sa_handler = SIG_DFL;
	sigemptyset(&plain.sa_mask);
	sigaddset(waited, SIGALRM);
	return sigaction(SIGALRM, &plain, nullptr) == 0 &&
	       sigprocmask(SIG_BLOCK, waited, nullptr) == 0;
}

// Starts or stops the ticks.
inline bool set_wake_timer(bool on)
{
	struct itimerval every = {{0, on ? wake_tick_us : 0}, {0, on ? wake_tick_us : 0}};

	return setitimer(ITIMER_REAL, &every, nullptr) == 0;
}

#endif
