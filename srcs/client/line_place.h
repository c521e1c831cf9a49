#ifndef LINE_PLACE_H
#define LINE_PLACE_H

#include <sys/types.h>

#include "turnstile.h"

// Where the clients' line for a server is kept (turnstile.h is the line
// itself): in the server's mark where it has one, so that only its user
// (and root) can reach the line and it goes with the server; else in a
// directory of the user's own: the one VX_TURNSTILE_DIR names, or the
// runtime directory, and where that will not do the user's cache.  A
// directory serves only when it is a real directory of the user's with
// mode 0700, its lock file a regular file of the user's with one link,
// open to nobody else; nothing is followed.

// A place the line could not be kept in, and why.
struct refused_place {
	char dir[256];
	char why[128];
};

// Where the line was looked for, when the usual place would not do: the
// client says so once.  None refused: the usual place served.
struct line_place {
	bool in_mark;			// the line belongs in the server's mark
	bool usual_missing;		// the runtime directory the system lacks
	int refusals;
	refused_place refused[2];	// in the order they were tried
	char used[256];			// where it is kept instead, "" for nowhere
	char cache[256];		// the home's .cache, "" when there is no home
};

// The line for server, not yet joined; fd -1 when none can be had, and
// place says why each place was refused.
t_turnstile open_line(pid_t server, line_place &place);

#endif
