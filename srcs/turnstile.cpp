#include "turnstile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "monotonic.h"
#include "signal_disposition.h"

namespace {

const char lock_name[] = "vx-turnstile";

// Each server has 2^32 bytes of the lock file: the first guards joining
// the line, the others are places in it.
constexpr off_t region_size = off_t(1) << 32;
constexpr off_t join_offset = 0;
constexpr off_t first_place = 1;

bool is_own(const struct stat &st)
{
	return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The lock file in dir, when dir is a real directory of this user's that
// nobody else may write to.  Nothing is followed: another user could
// otherwise point either name at a file of theirs, which they could lock.
int open_in(const char *dir)
{
	int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	int fd = -1;

	if (dirfd < 0)
		return -1;
	if (fstat(dirfd, &st) == 0 && S_ISDIR(st.st_mode) && is_own(st) &&
	    (st.st_mode & 0777) == 0700)
		fd = openat(dirfd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
			    0600);
	close(dirfd);
	if (fd >= 0 && (fstat(fd, &st) == -1 || !S_ISREG(st.st_mode) || !is_own(st) ||
			st.st_nlink != 1)) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// One place per user, whatever the environment says, so that a cron job
// and a login shell find the same line; the variable is for tests.
int open_lock_file(void)
{
	char dir[64];

	if (const char *chosen = getenv("VX_TURNSTILE_DIR"))
		return open_in(chosen);
	snprintf(dir, sizeof dir, "/run/user/%u", static_cast<unsigned>(getuid()));
	int fd = open_in(dir);
	if (fd >= 0)
		return fd;
	snprintf(dir, sizeof dir, "/tmp/vx-%u", static_cast<unsigned>(getuid()));
	mkdir(dir, 0700);
	return open_in(dir);
}

struct flock range(short type, off_t start, off_t length)
{
	struct flock lock = {};

	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	lock.l_start = start;
	lock.l_len = length;
	return lock;
}

// A lock someone else holds in [start, end); l_type F_UNLCK when none.
struct flock held_in(int fd, off_t start, off_t end)
{
	struct flock lock = range(F_WRLCK, start, end - start);

	if (start >= end || fcntl(fd, F_GETLK, &lock) == -1)
		lock.l_type = F_UNLCK;
	return lock;
}

// The place a holder's lock ends on is its own: a client whose turn has
// come also holds the places it waited for.
off_t place_of(const struct flock &lock)
{
	return lock.l_start + lock.l_len - 1;
}

off_t last_taken(int fd, off_t region)
{
	off_t last = region + first_place - 1;

	for (struct flock lock; (lock = held_in(fd, last + 1, region + region_size)).l_type != F_UNLCK;)
		last = place_of(lock);
	return last;
}

bool lock(int fd, int command, struct flock lock)
{
	return fcntl(fd, command, &lock) == 0;
}

} // namespace

t_turnstile open_line(pid_t server)
{
	return {open_lock_file(), off_t(server) * region_size, -1, 0, -1, {0, 0}};
}

// Closes the lock file; the client's place goes with it.
static void leave_line(t_turnstile &line)
{
	if (line.fd >= 0)
		close(line.fd);
	line.fd = -1;
}

// The join lock makes finding the last place and taking the next one a
// single step, so no two clients take the same place.  It is held for a
// moment only; a signal may cut the wait for it short.
static turn join(t_turnstile &line)
{
	off_t join = line.region + join_offset;

	if (!lock(line.fd, F_SETLKW, range(F_WRLCK, join, 1)))
		return errno == EINTR ? turn::not_yet : turn::no_line;
	line.place = last_taken(line.fd, line.region) + 1;
	line.first = line.region + first_place;
	bool placed = lock(line.fd, F_SETLK, range(F_WRLCK, line.place, 1));
	lock(line.fd, F_SETLK, range(F_UNLCK, join, 1));
	return placed ? turn::mine : turn::no_line;
}

// Every place ahead locked at once: granted only when none is held, so a
// client that left the line early lets nobody pass the ones before it.
turn wait_for_turn(t_turnstile &line)
{
	if (line.fd < 0)
		return turn::no_line;
	if (line.place < 0) {
		turn joined = join(line);
		if (joined != turn::mine)
			return joined;
	}
	if (line.first >= line.place ||
	    lock(line.fd, F_SETLKW, range(F_WRLCK, line.first, line.place - line.first)))
		return turn::mine;
	return errno == EINTR ? turn::not_yet : turn::no_line;
}

// The earliest client ahead is the one whose turn it is.  Once it has
// been stopped for stall_seconds, this client waits only for those after
// it; the server closes the message of a sender that stays silent while
// another waits.  One that stops while it holds the join lock holds up
// everyone who joins: after as long, this client goes without the line.
void look_ahead(t_turnstile &line, const struct timespec &now, int stall_seconds)
{
	if (line.place < 0) {
		if (line.stalled < 0) {
			line.stalled = 0;
			line.stalled_since = now;
		} else if (has_passed(seconds_after(line.stalled_since, stall_seconds), now)) {
			leave_line(line);
		}
		return;
	}
	struct flock earliest = held_in(line.fd, line.first, line.place);

	if (earliest.l_type == F_UNLCK)
		return;
	for (struct flock lock; (lock = held_in(line.fd, line.first, earliest.l_start)).l_type != F_UNLCK;)
		earliest = lock;
	off_t place = place_of(earliest);
	if (earliest.l_pid <= 0 || !is_stopped(earliest.l_pid)) {
		line.stalled = -1;
	} else if (line.stalled != place) {
		line.stalled = place;
		line.stalled_since = now;
	} else if (has_passed(seconds_after(line.stalled_since, stall_seconds), now)) {
		line.first = place + 1;
		line.stalled = -1;
	}
}
