#ifndef TURNSTILE_H
#define TURNSTILE_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "mark_layout.h"

// Standard signals do not queue: two clients that send to one server at
// the same instant can swallow each other's bits.  So the clients that
// send to the same server line up first, and each sends only once every
// client ahead of it has exited or been passed.
//
// The line is a set of record locks in one file: the server's own mark
// where it has one, so that only its user (and root) can reach the line
// and it goes with the server, else a file in a directory of the user's
// own.  A client holds the byte of its place while it lives and waits on
// the place just ahead of it only, so that each exit wakes one client.
// The kernel releases a lock however its holder ends.  The clients write
// only a small table of the holders that were passed, past the server's
// own record where the line is in its mark.

// A holder looked at, and since when it has been seen stuck.
struct stuck_watch {
	off_t at;			// its byte, -1: nobody watched
	pid_t pid;
	long long start;		// its start time
	struct timespec since;
};

typedef struct s_turnstile {
	int fd;				// -1: no line
	off_t region;			// the server's part of the lock file
	off_t place;			// this client's place in line, -1 before it joins
	off_t join;			// the join byte in use
	off_t ahead;			// the place waited on, -1: none yet
	pid_t ahead_pid;		// who holds it, 0: not yet looked up
	bool cut_short;			// the last wait for it was cut short
	long long start;		// this client's own start time, -1: unknown
	stuck_watch watch;
} t_turnstile;

// no_line, with errno set: the line cannot be kept, and the client must
// not send.
enum class turn { mine, not_yet, no_line };

// The line of region in an open lock file, not yet joined; fd -1: none.
// Where the file is, line_place.h chooses.
t_turnstile line_in(int fd, off_t region);
// Each server's part of a shared lock file.
off_t region_of(pid_t server);
// Joins the line, then blocks until its turn comes; not_yet when a
// signal cut the wait short.
turn wait_for_turn(t_turnstile &line);
// Passes the holder waited on once it has been stuck on its own side
// (stopped, or blocked writing) for bound seconds up to now.
void look_ahead(t_turnstile &line, const struct timespec &now, int bound);
// How many places are ahead of this client's own, -1 when not known.
long places_ahead(const t_turnstile &line);

#endif
