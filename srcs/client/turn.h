#ifndef TURN_H
#define TURN_H

#include <time.h>

#include "client.h"
#include "server_mark.h"

// The client's turn at its server: it stands in the clients' line
// (turnstile.h) until every client ahead of it has sent or been passed.

enum class turn_end { mine, gone, late, no_line };

// Waits for the clients ahead in line for the same server, until the
// deadline, passing a holder stuck on its own side for stuck_bound
// seconds.  waited: it did not have the turn at once.  A client that
// cannot keep the line, or time its wait in it, says why and sends
// nothing: no_line.  The lock file stays open: the client's place is held
// until it exits.
turn_end take_turn(t_client &c, const struct timespec &deadline, int stuck_bound, bool &waited);

// The bound after which a holder stuck on its own side is passed: once the
// server would close its message, after our server's own silence bound,
// which its mark says, and after the usual one at a peer.
int stuck_bound(const mark_look &seen);

#endif
