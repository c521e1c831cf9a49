#ifndef CLEAR_WAY_H
#define CLEAR_WAY_H

#include <signal.h>
#include <time.h>

#include "client.h"
#include "server_mark.h"

// Before the first bit: that the target is a server, and that nothing
// left by an earlier sender stands in the way.  Each returns 0, or the
// status to end with, said; nothing has been sent then.

// A process that the user signals would kill, or that ignores them, is no
// server: one mistyped digit must not kill the user's shell.
int refuse_non_server(const t_process &server, const mark_look &seen);

// Waits, until the deadline, until the server has taken every bit left
// for it, and stops when a bit this client never sent went in its name.
int clear_the_way(t_client &c, const sigset_t *words, const mark_look &seen,
		  const struct timespec &deadline);

#endif
