#ifndef TURNSTILE_H
#define TURNSTILE_H

#include <sys/types.h>
#include <time.h>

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
// The kernel releases a lock however its holder ends, and the clients
// write nothing into the file.

// The most passed places a client keeps the marks of.
constexpr int kept_marks = 16;

// A holder looked at, and since when it has been seen stuck.
struct stuck_watch {
	off_t at;			// its byte, -1: nobody watched
	pid_t pid;
	struct timespec since;
};

typedef struct s_turnstile {
	int fd;				// -1: no line; the client goes alone
	off_t region;			// the server's part of the lock file
	off_t place;			// this client's place in line, -1 before it joins
	off_t join;			// the join byte in use
	off_t ahead;			// the place waited on, -1: none yet
	bool relayed;			// its relay byte seen free: waits for the place
	pid_t ahead_pid;		// who holds it, 0: not yet looked up
	bool cut_short;			// the last wait for it was cut short
	stuck_watch watch;
	int marks;			// passed places whose marks it holds
	off_t marked[kept_marks];
} t_turnstile;

// Where the line was to be kept, when that place was unusable: said once
// by the client.  why is null when the usual place served.
struct line_place {
	char refused[256];		// the directory that would not do
	const char *why;
	char used[256];			// the one used instead, "" for none
};

enum class turn { mine, not_yet, no_line };

// The line for server, not yet joined: in the server's mark, else in the
// user's own directory, and where that is unusable in the user's cache;
// fd -1 when none can be had.  place says why the usual directory was not
// used.
t_turnstile open_line(pid_t server, line_place &place);
// The line of region in an open lock file: for a test's own file.
t_turnstile line_in(int fd, off_t region);
// Each server's part of a shared lock file.
off_t region_of(pid_t server);
// Joins the line, then blocks until its turn comes; not_yet when a
// signal cut the wait short, no_line when the client must go without it.
turn wait_for_turn(t_turnstile &line);
// Passes the holder waited on once it has been stuck on its own side
// (stopped, or blocked writing) for bound seconds up to now.
void look_ahead(t_turnstile &line, const struct timespec &now, int bound);
// How many places are ahead of this client's own, -1 when not known.
long places_ahead(const t_turnstile &line);
// Closes the lock file; the client's place and marks go with it.
void leave_line(t_turnstile &line);

#endif
