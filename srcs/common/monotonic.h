#ifndef MONOTONIC_H
#define MONOTONIC_H

#include <time.h>

// Deadlines on the monotonic clock, which no change of the date can move.
// clock_gettime on it costs no system call on Linux.

inline struct timespec monotonic_now(void)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return now;
}

inline struct timespec seconds_after(struct timespec t, int seconds)
{
	t.tv_sec += seconds;
	return t;
}

inline struct timespec milliseconds_after(struct timespec t, int ms)
{
	t.tv_sec += ms / 1000;
	t.tv_nsec += (ms % 1000) * 1000000L;
	if (t.tv_nsec >= 1000000000L) {
		t.tv_nsec -= 1000000000L;
		t.tv_sec++;
	}
	return t;
}

inline bool has_passed(const struct timespec &deadline, const struct timespec &now)
{
	return now.tv_sec > deadline.tv_sec ||
	       (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// How long from from to to, in nanoseconds.
inline long nanoseconds_between(const struct timespec &from, const struct timespec &to)
{
	return (to.tv_sec - from.tv_sec) * 1000000000L + (to.tv_nsec - from.tv_nsec);
}

inline const struct timespec &earliest(const struct timespec &a, const struct timespec &b)
{
	return has_passed(a, b) ? a : b;
}

// What is left until deadline; zero once it has passed.
inline struct timespec time_until(const struct timespec &deadline)
{
	struct timespec now = monotonic_now();
	struct timespec left = {0, 0};

	if (has_passed(deadline, now))
		return left;
	left.tv_sec = deadline.tv_sec - now.tv_sec;
	left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
	if (left.tv_nsec < 0) {
		left.tv_nsec += 1000000000L;
		left.tv_sec--;
	}
	return left;
}

#endif
