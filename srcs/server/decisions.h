#ifndef DECISIONS_H
#define DECISIONS_H

#include <sys/types.h>

#include "server.h"
#include "verdict.h"

// What the rules decide for the loop to carry out, in order, for one
// event.

// The lines the server says on standard error.
enum class says {
	cut,		// message from PID cut after N characters: why
	two_bits,	// sender PID refused: two bits pending from its PID
	cannot_follow,	// cannot follow sender PID: err
	no_pidfds,	// senders are followed by their PIDs
	dropped,	// sender PID's bit dropped unanswered: judged, why
	unknown_client,	// cannot tell whether sender PID is our client: err
	ended,		// -v: message from PID: N characters, whole or cut: why
};

struct line {
	says what;
	pid_t pid;
	long characters;	// cut, ended: of the message, written
	const char *why;	// cut, ended: why; ended: "" for whole
	bool refused;		// cut, ended: the sender may not go on
	int err;		// the system's reason; 0: none (a file of /proc
				// cut short)
	judgement judged;	// dropped: the verdict (verdict.h)
};

// Each with what it starts, which comes back to the rules as an event
// (step.h).  again and later are the rules' own: the loop has nothing to
// do for them.
enum class act {
	answer,		// SIGUSR1 to sender; comes back as answered
	write,		// value, a character; comes back as written
	take_pending,	// the bits pending in the kernel, each a bit event
			// of its own, then pending_taken
	end_cut_record,	// value: whether right after a failed write
	say,		// the line
	refuse,		// value: whether sender is told, with one SIGUSR2
	release,	// the sender's pidfd is let go
	follow_cpu,	// onto the one CPU the sender is bound to, if any
	close,		// the message has ended: back to the server's own
			// CPUs; the turn comes back free, as turn_free
	again,		// value, a bit from sender.pid, decided next as
			// another sender's
	publish_held,	// who holds a bit here has changed: held_pids
	later,		// value, a bit from sender.pid found pending while
			// asking, decided after everything queued now
};

// Whom a decision about no sender names.
constexpr t_process nobody = {0, -1};

// No default member initializers: a list of them is not cleared first.
struct decision {
	act what;
	t_process sender;
	int value;
	line said;
};

// What one event asks of the loop, in order.  Its room holds the most one
// event can ask: a tick that forgets every waiter and refused sender and
// drops every sender in doubt with a line, besides closing a message and
// opening one.  One list serves every event of a step, cleared before
// each: it is never copied.
class decisions {
public:
	static constexpr int room = waiting_room + refused_room + 2 * doubt_room + 16;

	decisions() = default;
	decisions(const decisions &) = delete;
	decisions &operator=(const decisions &) = delete;

	void clear()
	{
		count_ = 0;
		publishes_ = false;
	}
	int size() const { return count_; }
	const decision &operator[](int i) const { return items_[i]; }
	const decision *begin() const { return items_; }
	const decision *end() const { return items_ + count_; }

	void answer(const t_process &sender) { add(act::answer, sender); }
	void write(char c) { add(act::write, nobody, static_cast<unsigned char>(c)); }
	void take_pending() { add(act::take_pending, nobody); }
	void end_cut_record(bool after_failure) { add(act::end_cut_record, nobody, after_failure); }
	void say(const line &what);
	void refuse(const t_process &sender, bool told) { add(act::refuse, sender, told); }
	void release(const t_process &sender) { add(act::release, sender); }
	void follow_cpu(const t_process &sender) { add(act::follow_cpu, sender); }
	void close() { add(act::close, nobody); }
	void again(pid_t pid, int bit) { add(act::again, {pid, -1}, bit); }
	void later(pid_t pid, int bit) { add(act::later, {pid, -1}, bit); }
	// Once an event, however often the set changes in it: the loop
	// carries the decisions out once the event has been decided, and so
	// publishes the set as the event left it.
	void held_changed();

private:
	decision *add(act what, const t_process &sender, int value = 0);

	decision items_[room];
	int count_ = 0;
	bool publishes_ = false;
};

#endif
