#ifndef CPU_FOLLOWER_H
#define CPU_FOLLOWER_H

#include <sched.h>
#include <sys/types.h>

// A bit's round trip between two processes costs more across two CPUs than
// on one, where every signal must wake the other CPU: from half as much
// again to eight times as much, as measured (bench/README.md).  The client keeps to one CPU while that answers
// faster; the server follows a sender bound to one CPU for the length of
// its message.  It changes only its own affinity, and a failing affinity
// call leaves everything as it would have been without it.

// The receiver's side: while a message is open, on the one CPU its sender
// is bound to, when its own affinity allows that CPU; otherwise where its
// own affinity lets it run.
class cpu_follower {
public:
	// At the opening of a message, and again when one of its characters
	// took markedly longer than the others: the sender may have changed
	// its binding since.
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
