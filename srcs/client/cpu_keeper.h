#ifndef CPU_AFFINITY_H
#define CPU_AFFINITY_H

#include <sched.h>
#include <sys/types.h>
#include <time.h>

#include "cpu_choice.h"

// A bit's round trip between two processes on one CPU costs about half what
// it costs across two, where every signal must wake the other CPU.  The
// sender keeps to one CPU while that answers faster, and the receiver
// follows a sender bound to one CPU for the length of its message.  Each
// changes only its own affinity, and a failing affinity call leaves
// everything as it would have been without it.

// The sender's side, for the length of one message: keeps to the CPU it
// starts on, measures its answers in stretches, and lets cpu_choice say
// when to try running where its own affinity allows, and which way to
// keep.  Its binding ends with the sender: it exits once its message is
// out.  (No destructor either: one would bring in the C++ runtime's
// unwinding, and double the client's memory.)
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

// The receiver's side: while a message is open, on the one CPU its sender
// is bound to, when its own affinity allows that CPU; otherwise where its
// own affinity lets it run.
class cpu_follower {
public:
	// At the opening of a message and at each of its characters: the
	// sender may have changed its binding since.
	void follow(pid_t sender);
	// At every end of a message: back to its own affinity.
	void leave();

private:
	void go_home();

	bool known_ = false;		// own_ read for the message open now
	bool moved_ = false;
	cpu_set_t own_;			// its affinity before it moved
	cpu_set_t at_;			// the one CPU it moved to
};

#endif
