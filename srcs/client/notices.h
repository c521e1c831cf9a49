#ifndef NOTICES_H
#define NOTICES_H

#include <time.h>

#include "client.h"
#include "error_line.h"
#include "line_place.h"
#include "turnstile.h"

// What the client says while it waits, given the clock: each notice once,
// once its delay has passed, unless -n silences them.  Errors are said
// always, and elsewhere.

// The delays of today, or those of VX_NOTICE_DELAYS_MS ("WAITING,SLOW",
// whole milliseconds), with which tests need not wait out the real ones.
// False, said, when the variable will not do.
bool take_notice_delays(t_notices &said, const char *setting);
// How often a wait looks at the clock for its notices: once a second, or
// as often as the shortest delay needs.
int look_every_ms(const t_notices &said);

template <class... Pieces>
void notice(const t_client &c, const Pieces &...pieces)
{
	if (!c.silent)
		print_error("client", pieces...);
}

// That it waits for its turn or its first answer, and how many are ahead
// of it in line, if it stands in one.
void note_waiting(t_client &c, const struct timespec &now, const t_turnstile *line = nullptr);
// That an answer is late since since, and whether the server is stopped;
// the first answer only when it is stopped: it may wait for other
// senders' messages, as said already.
void note_slow(t_client &c, const struct timespec &since, const struct timespec &now, bool first);
// That a server of another user may not be allowed to answer at all.
void note_other_user(t_client &c);
// Where the line is kept when not where it usually is, and why.
void note_line_place(const t_client &c, const line_place &place);

// A delay in words: " 5 seconds", " 1 second", " 300 milliseconds".
struct spoken_delay {
	long count;
	const char *unit;
};
spoken_delay spoken(int ms);

#endif
