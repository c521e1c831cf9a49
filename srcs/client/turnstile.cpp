#include "turnstile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "lock_search.h"
#include "monotonic.h"
#include "passed_holders.h"
#include "verdict.h"

namespace {

using mark_bytes::first_place;
using mark_bytes::join_bytes;
using mark_bytes::places_end;
using mark_bytes::region_size;

// The place just ahead that has not been passed, -1: this client's turn.
// False, with errno set, when the kernel could not tell.
bool place_ahead(const t_turnstile &line, const passed_table &table, off_t &ahead)
{
	for (off_t below = line.place;; below = ahead) {
		if (!highest_held(line.fd, line.region + first_place, below, ahead))
			return false;
		if (ahead < 0 || !is_passed(line, table, ahead))
			return true;
	}
}

// The first join byte whose holder has not been passed.
off_t join_byte(const t_turnstile &line)
{
	passed_table table = read_passed(line.fd);
	off_t at = line.region;

	while (at < line.region + join_bytes - 1 && is_passed(line, table, at))
		at++;
	return at;
}

// The join lock makes finding the last place and taking the next one a
// single step, so no two clients take the same place.  It is held for a
// moment only; a signal may cut the wait for it short.  A passed holder of
// an earlier join byte that goes on may take a place just as another
// does: the one that loses joins again.
turn join(t_turnstile &line)
{
	line.join = join_byte(line);
	if (!set_lock(line.fd, F_SETLKW, lock_range(F_WRLCK, line.join, 1)))
		return errno == EINTR ? turn::not_yet : turn::no_line;
	off_t last;
	bool placed = highest_held(line.fd, line.region + first_place, line.region + places_end, last);
	off_t place = last < 0 ? line.region + first_place : last + 1;
	if (placed && place == line.region + places_end) {
		errno = ENOLCK;		// a billion places taken: the line is full
		placed = false;
	}
	placed = placed && set_lock(line.fd, F_SETLK, lock_range(F_WRLCK, place, 1));
	int err = errno;
	set_lock(line.fd, F_SETLK, lock_range(F_UNLCK, line.join, 1));
	errno = err;
	if (placed) {
		line.place = place;
		line.ahead = -1;
		return turn::mine;
	}
	return err == EAGAIN || err == EACCES ? turn::not_yet : turn::no_line;
}

// A client passed while it waited goes to the end of the line: those
// who passed it may be sending now.
turn join_again(t_turnstile &line)
{
	clear_own_records(line);
	set_lock(line.fd, F_SETLK, lock_range(F_UNLCK, line.place, 1));
	line.place = -1;
	return join(line);
}

// Waits for the holder of the place ahead to let it go.  False, with
// errno set, when the wait was cut short.
bool wait_for_holder(t_turnstile &line)
{
	if (!set_lock(line.fd, F_SETLKW, lock_range(F_WRLCK, line.ahead, 1)))
		return false;
	set_lock(line.fd, F_SETLK, lock_range(F_UNLCK, line.ahead, 1));
	line.ahead = -1;
	return true;
}

void wait_on(t_turnstile &line, off_t place)
{
	line.ahead = place;
	line.ahead_pid = 0;
}

} // namespace

off_t region_of(pid_t server)
{
	return off_t(server) * region_size;
}

t_turnstile line_in(int fd, off_t region)
{
	t_turnstile line = {};

	line.fd = fd;
	line.region = region;
	line.place = -1;
	line.join = region;
	line.ahead = -1;
	line.start = start_time_of(getpid());
	line.watch.at = -1;
	return line;
}

// Waits on the place just ahead only: its holder's exit wakes this client
// alone, which then looks for the next place ahead, if any is left.
turn wait_for_turn(t_turnstile &line)
{
	if (line.fd < 0) {
		errno = EBADF;
		return turn::no_line;
	}
	if (line.place < 0)
		if (turn joined = join(line); joined != turn::mine)
			return joined;
	for (;;) {
		// After a tick the place waited on is the same, unless look_ahead
		// passed it: the line is looked at again only after a wake-up.
		if (!line.cut_short || line.ahead < 0) {
			passed_table table = read_passed(line.fd);
			off_t ahead = line.ahead;
			if (ahead < 0 || is_passed(line, table, ahead)) {
				if (!place_ahead(line, table, ahead))
					return turn::no_line;
				wait_on(line, ahead);
			}
			if (ahead < 0 && was_passed(line, table)) {
				if (turn joined = join_again(line); joined != turn::mine)
					return joined;
				continue;
			}
			if (ahead < 0)
				return turn::mine;
		}
		line.cut_short = false;
		if (!wait_for_holder(line)) {
			line.cut_short = errno == EINTR;
			return line.cut_short ? turn::not_yet : turn::no_line;
		}
	}
}

// A holder stuck on its own side holds up everyone behind it, and the
// server closes the message of a sender that stays silent while another
// waits: once one has been seen stuck at every look for bound seconds, it
// is passed for good, and written as passed in the line for as long as
// it lives, so that nobody who comes later waits for it again.  A holder
// that waits for its server's answer is not stuck, however slow the
// server; one whose start time cannot be read is never passed.
void look_ahead(t_turnstile &line, const struct timespec &now, int bound)
{
	off_t at = line.place < 0 ? line.join : line.ahead;

	if (line.fd < 0 || at < 0)
		return;
	pid_t pid = line.place < 0 ? holder_of(line.fd, at) : line.ahead_pid;
	if (!pid)
		pid = line.ahead_pid = holder_of(line.fd, at);
	if (pid <= 0 || !is_stuck_on_its_own(pid)) {
		line.watch.at = -1;
		return;
	}
	if (line.watch.at != at || line.watch.pid != pid) {
		long long start = start_time_of(pid);
		line.watch = {start < 0 ? -1 : at, pid, start, now};
		return;
	}
	if (!has_passed(seconds_after(line.watch.since, bound), now) || !pass(line, line.watch))
		return;
	line.watch.at = -1;
	if (line.place >= 0)
		wait_on(line, -1);
}

long places_ahead(const t_turnstile &line)
{
	if (line.fd < 0 || line.place < 0)
		return -1;
	off_t first = lowest_held(line.fd, line.region + first_place, line.place);
	return first < 0 ? 0 : static_cast<long>(line.place - first);
}
