#ifndef TURNSTILE_H
#define TURNSTILE_H

#include <sys/types.h>
#include <time.h>

// Standard signals do not queue: two clients that send to one server at
// the same instant can swallow each other's bits.  So the clients of one
// user that send to the same server line up first, and each sends only
// once every client ahead of it has exited.
//
// The line is a set of record locks in one file of the user's own: a
// client holds the byte of its place while it lives, and its turn comes
// when it can lock every place ahead of its own.  The kernel releases a
// lock however its holder ends, and nothing is left behind as servers
// come and go: the file stays empty.
typedef struct s_turnstile {
	int fd;				// -1: no line; the client goes alone
	off_t region;			// the server's part of the lock file
	off_t place;			// this client's place in line, -1 before it joins
	off_t first;			// the earliest place still waited for
	off_t stalled;			// a place ahead seen stopped, 0 for the
					// join lock held up, or -1
	struct timespec stalled_since;
} t_turnstile;

enum class turn { mine, not_yet, no_line };

// The line for server, not yet joined.  fd -1 when the user has no place
// of its own to keep the lock in, or it cannot be used.
t_turnstile open_line(pid_t server);
// Joins the line, then blocks until every place ahead is free; not_yet
// when a signal cut the wait short, no_line when the client must go
// without it.
turn wait_for_turn(t_turnstile &line);
// Passes over a client ahead that has been stopped for stall_seconds: a
// stopped client holds its place for as long as it is stopped.
void look_ahead(t_turnstile &line, const struct timespec &now, int stall_seconds);

#endif
