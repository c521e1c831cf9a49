#include "cpu_affinity.h"

#include <string.h>

#include "monotonic.h"

namespace {

// Answers not measured after a change of way: the scheduler takes a few
// wake-ups to move the other side after it, or apart from it.
constexpr int settle_bits = 16;
// Answers in one measured stretch: long enough that a scheduler tick in it
// does not decide, short enough that a trial of the slower way costs little.
constexpr int stretch_bits = 128;
// A trial wins only when it is clearly faster, so that two ways that cost
// the same do not make the sender change all the time.
constexpr long win_percent = 90;
// Stretches between trials: few at first, while the first measurements
// could be a fluke, then fewer and fewer while the chosen way keeps
// winning, but some, since the load on the machine can change.
constexpr int first_spacing = 4;
constexpr int last_spacing = 64;

long nanoseconds(const struct timespec &t)
{
	return t.tv_sec * 1000000000L + t.tv_nsec;
}

bool own_affinity(cpu_set_t &set)
{
	return sched_getaffinity(0, sizeof set, &set) == 0;
}

bool set_affinity(const cpu_set_t &set)
{
	return sched_setaffinity(0, sizeof set, &set) == 0;
}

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
	go(one_cpu);
}

void cpu_keeper::go(way to)
{
	bool done = true;

	if (to == one_cpu) {
		int cpu = sched_getcpu();
		done = cpu >= 0 && set_affinity(only(cpu));
	} else {
		done = set_affinity(own_);
	}
	// A sender that cannot change its way stays as it is, for good.
	if (!done) {
		able_ = false;
		return;
	}
	way_ = to;
	bits_ = 0;
}

void cpu_keeper::answered()
{
	if (!able_)
		return;
	if (++bits_ == settle_bits)
		start_ = monotonic_now();
	if (bits_ < settle_bits + stretch_bits)
		return;
	struct timespec now = monotonic_now();
	cost_[way_] = (nanoseconds(now) - nanoseconds(start_)) / stretch_bits;
	bits_ = settle_bits;
	start_ = now;
	if (way_ == best_ && --left_ > 0)
		return;
	if (way_ != best_) {
		if (cost_[way_] * 100 < cost_[best_] * win_percent) {
			best_ = way_;
			spacing_ = first_spacing;
		} else if (spacing_ < last_spacing) {
			spacing_ = spacing_ ? spacing_ * 2 : first_spacing;
		}
		left_ = spacing_;
		go(best_);
		return;
	}
	go(best_ == one_cpu ? anywhere : one_cpu);
}

void cpu_follower::follow(pid_t sender)
{
	cpu_set_t theirs;

	if (sched_getaffinity(sender, sizeof theirs, &theirs) != 0 || CPU_COUNT(&theirs) != 1) {
		leave();
		return;
	}
	if (moved_ && CPU_EQUAL(&theirs, &at_))
		return;
	if (!moved_ && !own_affinity(own_))
		return;
	cpu_set_t allowed;
	// Never onto a CPU its own affinity keeps it from: whoever set that
	// had a reason.
	CPU_AND(&allowed, &theirs, &own_);
	if (CPU_COUNT(&allowed) != 1 || CPU_EQUAL(&allowed, &own_)) {
		leave();
		return;
	}
	if (set_affinity(allowed)) {
		moved_ = true;
		at_ = allowed;
	}
}

void cpu_follower::leave()
{
	if (moved_)
		set_affinity(own_);
	moved_ = false;
}
