#include "cpu_follower.h"

#include "affinity.h"

void cpu_follower::follow(pid_t sender)
{
	cpu_set_t theirs;

	// Its own affinity is read once a message, and not at every look
	// where the sender runs: that is one system call less a look.
	if (!known_ && !(known_ = own_affinity(own_)))
		return;
	if (sched_getaffinity(sender, sizeof theirs, &theirs) != 0 || CPU_COUNT(&theirs) != 1) {
		go_home();
		return;
	}
	if (moved_ && CPU_EQUAL(&theirs, &at_))
		return;
	cpu_set_t allowed;
	// Never onto a CPU its own affinity keeps it from: whoever set that
	// had a reason.
	CPU_AND(&allowed, &theirs, &own_);
	if (CPU_COUNT(&allowed) != 1 || CPU_EQUAL(&allowed, &own_)) {
		go_home();
		return;
	}
	if (set_affinity(allowed)) {
		moved_ = true;
		at_ = allowed;
	}
}

void cpu_follower::go_home()
{
	if (moved_)
		set_affinity(own_);
	moved_ = false;
}

void cpu_follower::leave()
{
	go_home();
	known_ = false;
}
