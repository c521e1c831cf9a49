#ifndef PLACEMENT_H
#define PLACEMENT_H

#include <string>
#include <vector>

// Where a program runs, and whether its affinity and pidfd calls work.  The tests use
// it to see the programs cope when those calls fail; the benchmark to pin
// both sides of an exchange to CPUs of its choice, and to run the programs
// as they behave when they cannot choose a CPU for themselves.
enum class affinity_calls {
	work,
	set_fails,		// sched_setaffinity fails with EPERM
	all_fail,		// sched_getaffinity too
};

struct placement {
	int cpu = -1;		// bound to this CPU; -1: as the caller is
	affinity_calls calls = affinity_calls::work;
	// pidfd_open and pidfd_send_signal fail with ENOSYS, as on a kernel
	// or under a tool that does not know them.
	bool no_pidfds = false;
};

// Applies where to the calling process, meant for a child about to exec:
// the failing calls stay failing across exec, for good.  False, with errno
// set, when it could not be done.
bool place(const placement &where);

// argv run through the placing program, which applies where, then execs
// it; argv itself when where asks for nothing.
std::vector<std::string> placed(const placement &where, const std::vector<std::string> &argv);

// The CPUs the caller may run on, lowest first.
std::vector<int> allowed_cpus();

// The CPUs process pid may run on; empty when it cannot be read.
std::vector<int> affinity_of(int pid);

#endif
