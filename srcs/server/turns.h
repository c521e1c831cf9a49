#ifndef TURNS_H
#define TURNS_H

#include <sys/types.h>
#include <time.h>

#include "decisions.h"
#include "facts.h"
#include "server.h"
#include "verdict.h"

// The server's rules: who has the turn, whose bit is taken, answered,
// held or dropped, and when a message ends.  Each event is decided on its
// own, with the time: it changes only the record it is given, and leaves
// in a list of decisions what the loop is to do, in order.  No event calls
// another: what a decision starts (an answer's outcome, a write's, the
// turn passed on, a bit to be taken as another sender's) comes back to
// the rules as an event of its own (step.h).  The rules make no system
// call: what only the kernel knows they ask of facts (facts.h).

// Why a message ends.
enum class ending { finished, vanished, silent, unwritable, unanswerable };

// The server's column of the verdicts' table, for a sender.
bool takes_answers(const judgement &judged);
bool may_take_later(const judgement &judged);
bool hears_refusal(const judgement &judged);

// Clears the record: nothing open, nobody held; the silence bound (-s)
// and whether every end is said (-v) as the command line gave them.
void init_message(t_message &m, int silence, bool verbose);
// Whether a message is open; whether anything is open or held, so that
// the loop wakes for the ticks; whether pid is the open message's sender.
bool is_open(const t_message &m);
bool busy(const t_message &m);
bool is_from_sender(const t_message &m, pid_t pid);
// The PIDs whose bits are held, waiting or in doubt, at most room of them
// into pids; how many.
int held_pids(const t_message &m, pid_t *pids, int room);

// An event for the rules, one row each of the table of events in
// doc/design.md: a bit from a PID, the tick, or what a decision started.
enum class happened {
	bit,		// a bit: the open message's sender's, or another's
	again,		// a bit that is another sender's, whoever holds the turn
	answered,	// the outcome of an answer
	written,	// the outcome of a character's write
	pending_taken,	// the bits pending after a slow write have been taken
	turn_free,	// a message has ended: the turn goes to a waiter
	tick,		// once a second while anything is open or held
};

struct event {
	happened what;
	pid_t pid;		// bit, again: from whom
	int value;		// bit, again: the bit; written: the character
	t_process sender;	// answered: to whom
	int err;		// answered, written: 0, or why it failed
};

// The event decided against m at now, its decisions left in out, which
// is cleared first.
void decide(t_message &m, facts &ask, const event &e, const struct timespec &now, decisions &out);

#endif
