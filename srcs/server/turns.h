#ifndef TURNS_H
#define TURNS_H

#include <sys/types.h>
#include <time.h>

#include "server.h"
#include "verdict.h"

// The server's rules: who has the turn, whose bit is taken, answered,
// held or dropped, and when a message ends.  Each event is one function
// that takes the event and the time, changes only the record `message`,
// and returns what the loop is to do, in order.  No event calls another:
// what an action starts (an answer's outcome, a write's, the turn passed
// on, a bit to be taken as another sender's) comes back to the rules as
// an event of its own, which the loop takes before any signal.  The rules
// make no system call: what only the kernel knows (whether a process is
// still there, how /proc shows it takes a signal, following it by pidfd)
// they ask of facts, below.

// Why a message ends.
enum class ending { finished, vanished, silent, unwritable, unanswerable };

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

enum class act {
	answer,		// SIGUSR1 to sender; comes back as answer_sent
	write,		// value, a character; comes back as character_written
	take_pending,	// the bits pending in the kernel, each as a bit event
			// of its own, then pending_taken
	end_cut_record,	// value: whether right after a failed write
	say,		// the line
	refuse,		// value: whether sender is told, with one SIGUSR2
	release,	// the sender's pidfd is let go
	follow_cpu,	// onto the one CPU the sender is bound to, if any
	close,		// the message has ended: back to the server's own
			// CPUs; the turn comes back free, as turn_free
	again,		// value, a bit from sender.pid, comes back as
			// bit_from_other
	publish_held,	// who holds a bit here has changed: held_pids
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
// opening one.
class decisions {
public:
	static constexpr int room = waiting_room + refused_room + 2 * doubt_room + 16;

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

// A sender followed, or why not: err is 0 once it is.
struct followed {
	t_process sender;
	int err;
};

// What the rules learn from the kernel, asked as they need it.  The loop
// defines these with the real calls; the tests with a kernel of their own.
namespace facts {

// pid followed from now on (by pidfd, or by number where there are none);
// err ESRCH when it is gone, zombie included.
followed follow_new(pid_t pid);
// Whether the process followed has exited, zombie included.
bool exited(const t_process &sender);
// Whether the process followed may be sent an answer (SIGUSR1), looked at
// until the look settles: gone when it has exited meanwhile, for the
// verdict would be about whoever has its PID since (judge_sender).
judgement answer_verdict(const t_process &sender);
// The same for the refusal's SIGUSR2.
judgement refusal_verdict(const t_process &sender);
// Whether a bit of the other kind than bit is pending from pid too.
bool two_bits_pending(pid_t pid, int bit);
// Whether the process followed is our client, which escapes the bytes
// beyond ASCII (wire_escape.h): it holds this server's own mark.  A look
// that cannot tell refuses the message: its bytes would be written as
// they came, changed.
finding speaks_escapes(const t_process &sender);

} // namespace facts

// The server's column of the verdicts' table, for a sender.
bool takes_answers(const judgement &judged);
bool may_take_later(const judgement &judged);
bool hears_refusal(const judgement &judged);

// Clears the record: nothing open, nobody held, the default silence bound.
void init_message(void);
// Whether a message is open; whether anything is open or held, so that
// the loop wakes for the ticks; whether pid is the open message's sender.
bool is_open(void);
bool busy(void);
bool is_from_sender(pid_t pid);
// The PIDs whose bits are held, waiting or in doubt, at most room of them
// into pids; how many.
int held_pids(pid_t *pids, int room);

// An event for the rules: a bit from a PID, the tick, or what an action
// of the loop started.
enum class happened { bit, again, answered, written, pending_taken, turn_free, tick };

struct event {
	happened what;
	pid_t pid;		// bit, again: from whom
	int value;		// bit, again: the bit; written: the character
	t_process sender;	// answered: to whom
	int err;		// answered, written: 0, or why it failed
};

// The event's function: a bit from the PID of the open message's sender
// is bit_from_sender's, any other bit bit_from_other's, and a bit again
// is another sender's.
decisions decide(const event &e, const struct timespec &now);

// The events, one row each of the table of events in doc/design.md.
decisions bit_from_sender(int bit, const struct timespec &now);
decisions bit_from_other(pid_t pid, int bit, const struct timespec &now);
decisions answer_sent(const t_process &sender, int err, const struct timespec &now);
decisions character_written(char c, int err, const struct timespec &now);
decisions pending_taken(const struct timespec &now);
decisions tick(const struct timespec &now);
decisions turn_free(const struct timespec &now);

#endif
