#ifndef AFFINITY_H
#define AFFINITY_H

#include <sched.h>

// The calling process's own CPU affinity, as the sender's keeper and the
// server's follower read and change it: each changes only its own, and a
// call that fails leaves everything as it would have been without it.

// Its affinity now; false when it cannot be read.
inline bool own_affinity(cpu_set_t &set)
{
	return sched_getaffinity(0, sizeof set, &set) == 0;
}

// Runs it on set from now on; false when that is refused.
inline bool set_affinity(const cpu_set_t &set)
{
	return sched_setaffinity(0, sizeof set, &set) == 0;
}

#endif
