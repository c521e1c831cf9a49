#include "step.h"

#include "event_queue.h"
#include "monotonic.h"

namespace {

// What a decision carried out starts, with its outcome.
enum class starts { nothing, answered, written, pending, turn_free, again, later };

constexpr starts started_by[] = {
	starts::answered,	// answer
	starts::written,	// write
	starts::pending,	// take_pending
	starts::nothing,	// end_cut_record
	starts::nothing,	// say
	starts::nothing,	// refuse
	starts::nothing,	// release
	starts::nothing,	// follow_cpu
	starts::turn_free,	// close
	starts::again,		// again
	starts::nothing,	// publish_held
	starts::later,		// later
};

static_assert(sizeof started_by / sizeof *started_by == static_cast<int>(act::later) + 1,
	      "every decision says what it starts");

// The events a list of decisions started, in the order they were started,
// to be decided before anything queued earlier.
struct started {
	static constexpr int room = 8;
	event items[room];
	int count = 0;

	void add(const event &next)
	{
		if (count < room)
			items[count++] = next;
	}
};

event bit_event(happened what, const pending_bit &bit)
{
	return {what, bit.pid, bit.bit, nobody, 0};
}

// Carries d out where the loop has anything to do, and queues what it
// started.  An outcome is decided at the time it came: the clock is read
// again after an answer, and after a write, which may have waited on a
// slow reader.
void carry(const decision &d, const world &around, started &next, event_queue &events,
	   struct timespec &now)
{
	starts what = started_by[static_cast<int>(d.what)];

	if (what == starts::again || what == starts::later) {
		// Again, it is another sender's; found while asking, it may be
		// anyone's, the open message's sender's too.
		if (what == starts::again)
			next.add(bit_event(happened::again, {d.sender.pid, d.value}));
		else
			events.push_back(bit_event(happened::bit, {d.sender.pid, d.value}));
		return;
	}
	outcome got = around.carry.carry_out(d);
	if (what == starts::answered || what == starts::written)
		now = around.clock.now();
	switch (what) {
	case starts::answered:
		next.add({happened::answered, 0, 0, d.sender, got.err});
		break;
	case starts::written:
		next.add({happened::written, 0, d.value, nobody, got.err});
		break;
	case starts::pending:
		for (int i = 0; i < got.count && i < outcome::room; i++)
			next.add(bit_event(happened::bit, got.bits[i]));
		next.add({happened::pending_taken, 0, 0, nobody, 0});
		break;
	case starts::turn_free:
		next.add({happened::turn_free, 0, 0, nobody, 0});
		break;
	default:
		break;
	}
}

// Decides every event queued, and carries each one's decisions out before
// the next is decided; returns the time after the last.
struct timespec run(t_message &m, const world &around, event_queue &events, struct timespec now)
{
	decisions todo;

	while (!events.empty()) {
		decide(m, around.ask, events.pop_front(), now, todo);
		started next;
		for (const decision &d : todo)
			carry(d, around, next, events, now);
		for (int i = next.count - 1; i >= 0; i--)
			events.push_front(next.items[i]);
	}
	return now;
}

} // namespace

void step(t_message &m, const world &around, const event *first)
{
	event_queue events;
	struct timespec now = around.clock.now();

	if (first) {
		events.push_back(*first);
		now = run(m, around, events, now);
	}
	if (busy(m) && has_passed(m.next_tick, now)) {
		events.push_back({happened::tick, 0, 0, nobody, 0});
		run(m, around, events, now);
	}
}

const struct timespec *tick_due(const t_message &m)
{
	return busy(m) ? &m.next_tick : nullptr;
}
