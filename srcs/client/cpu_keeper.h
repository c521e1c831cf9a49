#ifndef CPU_KEEPER_H
#define CPU_KEEPER_H

#include <sched.h>
#include <time.h>

#include "cpu_choice.h"

// A bit's round trip between two processes costs more across two CPUs than
// on one, where every signal must wake the other CPU: from half as much
// again to eight times as much, as measured (bench/README.md).  The
// sender keeps to one CPU while that answers faster, and the server
// follows it there (srcs/server/cpu_follower.h).  Each changes only its
// own affinity, and a failing affinity call leaves everything as it would
// have been without it.

// The sender's side, for the length of one message: keeps to the CPU it
// starts on, measures its answers in stretches, and lets cpu_choice say
// when to try running where its own affinity allows, and which way to
// keep.  Its binding ends with the sender, which exits once its message
// is out: there is nothing for a destructor to undo.
class cpu_keeper {
public:
	cpu_keeper();
	cpu_keeper(const cpu_keeper &) = delete;
	cpu_keeper &operator=(const cpu_keeper &) = delete;

	// After every answer: measures, and may change the way.
	void answered();

private:
	void go(cpu_way to);
	void kept_answered();
	void trial_answered();

	bool able_ = false;		// its affinity could be read and changed
	cpu_set_t own_;			// its affinity before the message
	cpu_choice choice_;
	int bits_ = 0;			// answers taken since the way changed
	struct timespec start_ = {0, 0};	// when the measured stretch began
};

#endif
