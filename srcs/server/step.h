#ifndef STEP_H
#define STEP_H

#include <sys/types.h>
#include <time.h>

#include "decisions.h"
#include "facts.h"
#include "server.h"
#include "turns.h"

// The rules' whole step, from an event to everything it starts: the loop
// hands in what woke it, and carries out each decision as it is handed
// one, saying what came of it.  The rules then decide what that started,
// before anything else, and the tick when it is due.  The loop knows no
// event but the bit it took.

// What carrying a decision out came to.
struct outcome {
	static constexpr int room = 4;

	int err;			// answer, write: 0, or why it failed
	int count;			// take_pending: bits taken
	pending_bit bits[room];		// in the order they were taken
};

// The loop's hands: each decision carried out, its outcome returned.  One
// that starts nothing returns {}.  take_pending takes at most
// outcome::room bits; any beyond wait in the kernel for the loop.
struct carrier {
	virtual outcome carry_out(const decision &d) = 0;

protected:
	~carrier() = default;
};

struct clock_source {
	virtual struct timespec now() = 0;

protected:
	~clock_source() = default;
};

// What the rules ask, whom they hand decisions and the time they read.
struct world {
	facts &ask;
	carrier &carry;
	clock_source &clock;
};

// Decides first, if any, and everything it starts, each decision carried
// out before the next event is decided; then the tick, if it is due.
void step(t_message &m, const world &around, const event *first);
// When the loop is to wake at the latest, for the next tick; nullptr while
// nothing is open or held: it sleeps until a signal comes.
const struct timespec *tick_due(const t_message &m);

#endif
