#include "cpu_keeper.h"

#include <string.h>

#include "affinity.h"
#include "monotonic.h"

namespace {

// Answers not measured after the kept way is taken up again: the
// scheduler takes a few wake-ups to move the other side after it, or
// apart from it.
constexpr int settle_bits = 16;
// Answers in one measured stretch of the kept way: long enough that a
// scheduler tick in it does not decide.
constexpr int kept_bits = 128;

cpu_set_t only(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return set;
}

} // namespace

cpu_keeper::cpu_keeper()
{
	// Already bound to one CPU, by whoever started it: nothing to choose.
	if (!own_affinity(own_) || CPU_COUNT(&own_) < 2)
		return;
	able_ = true;
	go(cpu_way::one_cpu);
}

void cpu_keeper::go(cpu_way to)
{
	bool done = true;

	if (to == cpu_way::one_cpu) {
		int cpu = sched_getcpu();
		done = cpu >= 0 && set_affinity(only(cpu));
	} else {
		done = set_affinity(own_);
	}
	// A sender that cannot change its way stays as it is, for good.
	if (!done)
		able_ = false;
	bits_ = 0;
}

void cpu_keeper::answered()
{
	if (!able_)
		return;
	bits_++;
	if (choice_.trying())
		trial_answered();
	else
		kept_answered();
}

void cpu_keeper::kept_answered()
{
	if (bits_ == settle_bits)
		start_ = monotonic_now();
	if (bits_ < settle_bits + kept_bits)
		return;
	struct timespec now = monotonic_now();
	long cost = nanoseconds_between(start_, now) / kept_bits;
	bits_ = settle_bits;
	start_ = now;
	cpu_way next = choice_.after_stretch(cost);
	if (choice_.trying()) {
		go(next);
		start_ = monotonic_now();
	}
}

// A trial is timed from its start, settling included.  Lost, the kept
// way is taken up again and settles; won, it is the kept way, settled,
// unless the win starts a trial of the other way at once.
void cpu_keeper::trial_answered()
{
	struct timespec now = monotonic_now();
	cpu_way trial = choice_.way();
	cpu_way next = choice_.during_trial(nanoseconds_between(start_, now), bits_);

	if (next != trial) {
		go(next);
		start_ = monotonic_now();
	} else if (!choice_.trying()) {
		bits_ = settle_bits;
		start_ = now;
	}
}
