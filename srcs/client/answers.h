#ifndef ANSWERS_H
#define ANSWERS_H

#include <signal.h>
#include <time.h>

#include "answer_wait.h"
#include "client.h"

// The client's wait for each answer of the server, with the notices due
// while it waits.

// What the wait takes: the server's words, and the wake timer's ticks
// when it could be started.
struct answer_signals {
	sigset_t set;
	bool ticked;
};

// Once the turn has come: the turn's own ticker is done with by then.
answer_signals start_answer_wait(const sigset_t *words);

// Waits for the server's answer to the bit just sent: the first until the
// turn's deadline, every other for the bound from now.
heard wait_for_server(t_client &c, const answer_signals &waited,
		      const struct timespec &turn_deadline, bool first);

#endif
