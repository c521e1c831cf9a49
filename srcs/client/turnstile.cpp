#include "turnstile.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "monotonic.h"
#include "proc_reader.h"
#include "server_mark.h"

namespace {

const char lock_name[] = "vx-turnstile";

// Each server has 2^32 bytes of a shared lock file (its own mark uses
// the first part only).  The first bytes guard joining the line, one at a
// time: when a holder of one is passed, joiners move on to the next.  Then
// come the places, in the order clients join, two bytes each: the place,
// and a relay byte that its holder lets go of early only to wake the one
// behind it.  Taken as one lock, they cost the kernel one entry in the
// list it walks for every lock call on the file.  Every byte has a passed
// mark half a part further on: a read lock, held by each client that knows the byte's holder was
// passed, so that it lasts while anyone in line may meet that holder and
// goes with the last of them.
constexpr off_t region_size = off_t(1) << 32;
constexpr off_t join_bytes = 1024;
constexpr off_t first_place = join_bytes;
constexpr off_t place_size = 2;
constexpr off_t mark_distance = region_size / 2;
constexpr off_t places_end = mark_distance;

// How long a client whose turn has come waits, at most, for the one
// behind it to hold the marks it holds, and how often it looks: a mark
// held by nobody else would go with it.
constexpr long hand_on_ms = 1500;
constexpr long hand_on_look_ms = 1;

struct flock range(short type, off_t start, off_t length)
{
	struct flock lock = {};

	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	lock.l_start = start;
	lock.l_len = length;
	return lock;
}

bool lock(int fd, int command, struct flock lock)
{
	return fcntl(fd, command, &lock) == 0;
}

// A lock someone else holds in [start, end); l_type F_UNLCK when none.
struct flock held_in(int fd, off_t start, off_t end)
{
	struct flock lock = range(F_WRLCK, start, end - start);

	if (start >= end || fcntl(fd, F_GETLK, &lock) == -1)
		lock.l_type = F_UNLCK;
	return lock;
}

bool is_held(int fd, off_t at)
{
	return held_in(fd, at, at + 1).l_type != F_UNLCK;
}

// The last byte of a lock found in [start, end), within that range.
off_t last_byte(const struct flock &lock, off_t end)
{
	if (lock.l_len == 0 || lock.l_start + lock.l_len > end)
		return end - 1;
	return lock.l_start + lock.l_len - 1;
}

// The highest byte of [low, high) that someone holds, or -1.  The kernel
// names any one lock of a range: halving the range finds the highest in
// a few dozen looks, however long the line.
off_t highest_held(int fd, off_t low, off_t high)
{
	off_t found = -1;

	while (low < high) {
		off_t middle = low + (high - low) / 2;
		struct flock lock = held_in(fd, middle, high);
		if (lock.l_type == F_UNLCK) {
			high = middle;
			continue;
		}
		found = last_byte(lock, high);
		low = found + 1;
	}
	return found;
}

// The lowest byte of [low, high) that someone holds, or -1.
off_t lowest_held(int fd, off_t low, off_t high)
{
	off_t found = -1;

	while (low < high) {
		off_t middle = low + (high - low + 1) / 2;
		struct flock lock = held_in(fd, low, middle);
		if (lock.l_type == F_UNLCK) {
			low = middle;
			continue;
		}
		found = lock.l_start < low ? low : lock.l_start;
		high = found;
	}
	return found;
}

off_t mark_of(off_t at)
{
	return at + mark_distance;
}

off_t relay_of(off_t place)
{
	return place + 1;
}

// The place a byte of the places belongs to: regions and places start on
// even bytes.
off_t place_at(off_t byte)
{
	return byte < 0 ? byte : byte & ~off_t(1);
}

bool keeps_mark(const t_turnstile &line, off_t at)
{
	for (int i = 0; i < line.marks; i++)
		if (line.marked[i] == at)
			return true;
	return false;
}

bool is_passed(const t_turnstile &line, off_t at)
{
	return keeps_mark(line, at) || is_held(line.fd, mark_of(at));
}

void take_mark(t_turnstile &line, off_t at)
{
	if (keeps_mark(line, at) || line.marks == kept_marks ||
	    !lock(line.fd, F_SETLK, range(F_RDLCK, mark_of(at), 1)))
		return;
	line.marked[line.marks++] = at;
}

// A mark whose holder has left the line marks nobody any more.
void drop_stale_marks(t_turnstile &line)
{
	for (int i = 0; i < line.marks;) {
		off_t at = line.marked[i];
		if (is_held(line.fd, at)) {
			i++;
			continue;
		}
		lock(line.fd, F_SETLK, range(F_UNLCK, mark_of(at), 1));
		line.marked[i] = line.marked[--line.marks];
	}
}

// Takes every mark that others hold on the bytes of [low, high).
void take_marks_in(t_turnstile &line, off_t low, off_t high)
{
	if (low >= high || line.marks == kept_marks)
		return;
	struct flock held = held_in(line.fd, mark_of(low), mark_of(high));
	if (held.l_type == F_UNLCK)
		return;
	off_t start = held.l_start < mark_of(low) ? low : held.l_start - mark_distance;
	off_t end = last_byte(held, mark_of(high)) + 1 - mark_distance;
	for (off_t at = start; at < end && line.marks < kept_marks; at++)
		take_mark(line, at);
	take_marks_in(line, low, start);
	take_marks_in(line, end, high);
}

// The marks this client should hold now: those ahead of its place, and
// those of the join bytes.
void keep_marks(t_turnstile &line)
{
	drop_stale_marks(line);
	take_marks_in(line, line.region, line.place < 0 ? line.region + first_place : line.place);
}

// The place just ahead that has not been passed, or -1: this client's
// turn.  Places passed on the way are marked by this client too.
off_t place_ahead(t_turnstile &line)
{
	for (off_t below = line.place;;) {
		off_t at = place_at(highest_held(line.fd, line.region + first_place, below));
		if (at < 0 || !is_passed(line, at))
			return at;
		take_mark(line, at);
		below = at;
	}
}

// The first join byte whose holder has not been passed.
off_t join_byte(const t_turnstile &line)
{
	off_t at = line.region;

	while (at < line.region + join_bytes - 1 && is_passed(line, at))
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
	if (!lock(line.fd, F_SETLKW, range(F_WRLCK, line.join, 1)))
		return errno == EINTR ? turn::not_yet : turn::no_line;
	off_t last = place_at(highest_held(line.fd, line.region + first_place, line.region + places_end));
	off_t place = last < 0 ? line.region + first_place : last + place_size;
	bool placed = place < line.region + places_end &&
		      lock(line.fd, F_SETLK, range(F_WRLCK, place, place_size));
	int err = errno;
	lock(line.fd, F_SETLK, range(F_UNLCK, line.join, 1));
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
	lock(line.fd, F_SETLK, range(F_UNLCK, line.place, place_size));
	line.place = -1;
	return join(line);
}

bool others_hold_my_marks(t_turnstile &line)
{
	drop_stale_marks(line);
	for (int i = 0; i < line.marks; i++)
		if (!is_held(line.fd, mark_of(line.marked[i])))
			return false;
	return true;
}

// The clients behind learn of a passed holder from the marks; one whose
// turn comes wakes the one behind it by its relay byte and holds the
// marks until that one has taken them too, so that they outlast it.
void hand_on_marks(t_turnstile &line)
{
	struct timespec pause = {0, hand_on_look_ms * 1000000};

	if (!line.marks || highest_held(line.fd, line.place + place_size, line.region + places_end) < 0)
		return;
	lock(line.fd, F_SETLK, range(F_UNLCK, relay_of(line.place), 1));
	for (long waited = 0; waited < hand_on_ms && !others_hold_my_marks(line);
	     waited += hand_on_look_ms)
		nanosleep(&pause, nullptr);
}

// Waits for the holder of a place: first for its relay byte, which it
// lets go of early when it has marks to hand on, then for the place.
// False, with errno set, when the wait was cut short.
bool wait_for_holder(t_turnstile &line)
{
	off_t at = line.relayed ? line.ahead : relay_of(line.ahead);

	if (!lock(line.fd, F_SETLKW, range(F_WRLCK, at, 1)))
		return false;
	lock(line.fd, F_SETLK, range(F_UNLCK, at, 1));
	line.relayed = !line.relayed;
	if (!line.relayed)
		line.ahead = -1;
	return true;
}

void wait_on(t_turnstile &line, off_t place)
{
	line.ahead = place;
	line.relayed = false;
	line.ahead_pid = 0;
}

// Who holds the byte at; -1 when nobody does.  A place keeps its holder
// for as long as it is held, and this client is woken when it is not.
pid_t holder_of(const t_turnstile &line, off_t at)
{
	struct flock holder = held_in(line.fd, at, at + 1);

	return holder.l_type == F_UNLCK || holder.l_pid <= 0 ? -1 : holder.l_pid;
}

// Whether /proc shows pid held up by itself: stopped, or asleep writing
// (to a full pipe, a terminal held with Ctrl-S), where a client that
// waits for its server sleeps in sigtimedwait.  The system call is the
// sure sign; its file may be closed to us, and then the kernel function
// it sleeps in says as much.
constexpr long write_calls[] = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev};

bool is_write_call(long number)
{
	for (long call : write_calls)
		if (number == call)
			return true;
	return false;
}

bool is_stuck_on_its_own(pid_t pid)
{
	char state = read_state(pid);

	if (state == 'T' || state == 't')
		return true;
	if (state != 'S' && state != 'D')
		return false;
	if (char *text = read_proc(pid, "syscall")) {
		long number = parse_syscall(text);
		free(text);
		if (number >= 0)
			return is_write_call(number);
	}
	char *wchan = read_proc(pid, "wchan");
	bool writing = wchan && strstr(wchan, "write");
	free(wchan);
	return writing;
}

// Why a directory or its lock file will not hold the line, as a test of
// what fstat shows: nothing is followed, and nobody else may write there.
struct unusable {
	bool (*fails)(const struct stat &);
	const char *why;
};

const unusable directory_faults[] = {
	{[](const struct stat &st) { return !S_ISDIR(st.st_mode); }, "it is not a directory"},
	{[](const struct stat &st) { return st.st_uid != getuid(); }, "it belongs to another user"},
	{[](const struct stat &st) { return (st.st_mode & 07777) != 0700; },
	 "its mode is not 0700"},
};

const unusable file_faults[] = {
	{[](const struct stat &st) { return !S_ISREG(st.st_mode); },
	 "its vx-turnstile is not a regular file"},
	{[](const struct stat &st) { return st.st_uid != getuid(); },
	 "its vx-turnstile belongs to another user"},
	{[](const struct stat &st) { return (st.st_mode & 077) != 0; },
	 "its vx-turnstile is open to others"},
	{[](const struct stat &st) { return st.st_nlink != 1; },
	 "its vx-turnstile has more than one link"},
};

struct open_fault {
	int err;
	const char *why;
};

const open_fault directory_open_faults[] = {
	{ENOENT, "it does not exist"},
	{ELOOP, "it is a symbolic link"},
	{ENOTDIR, "it is not a directory"},
};

const open_fault file_open_faults[] = {
	{ELOOP, "its vx-turnstile is a symbolic link"},
};

template <size_t n>
const char *fault_of(const unusable (&faults)[n], int fd)
{
	struct stat st;

	if (fstat(fd, &st) == -1)
		return strerror(errno);
	for (const unusable &fault : faults)
		if (fault.fails(st))
			return fault.why;
	return nullptr;
}

template <size_t n>
const char *open_fault_of(const open_fault (&faults)[n], int err)
{
	for (const open_fault &fault : faults)
		if (fault.err == err)
			return fault.why;
	return strerror(err);
}

// The lock file in dir, or -1 with why it will not do.
int open_in(const char *dir, const char *&why)
{
	int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	if (dirfd < 0) {
		// O_NOFOLLOW with O_DIRECTORY refuses a link as not a directory.
		struct stat st;
		int err = errno == ENOTDIR && lstat(dir, &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : errno;
		why = open_fault_of(directory_open_faults, err);
		return -1;
	}
	int fd = -1;
	if (!(why = fault_of(directory_faults, dirfd))) {
		fd = openat(dirfd, lock_name,
			    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
		if (fd < 0)
			why = open_fault_of(file_open_faults, errno);
	}
	close(dirfd);
	if (fd >= 0 && (why = fault_of(file_faults, fd))) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// The user's own cache, found by the user ID rather than the
// environment, made when missing.
bool cache_directory(char *dir, size_t size)
{
	struct passwd *user = getpwuid(getuid());

	if (!user || !user->pw_dir || !*user->pw_dir)
		return false;
	snprintf(dir, size, "%s/.cache", user->pw_dir);
	mkdir(dir, 0700);
	snprintf(dir, size, "%s/.cache/vx", user->pw_dir);
	mkdir(dir, 0700);
	return true;
}

void copy(char *to, size_t size, const char *text)
{
	snprintf(to, size, "%s", text);
}

// The user's directory: the one the tests name, else the runtime
// directory; where that will not do, the cache.  A runtime directory the
// system does not have is no fault: the cache is then the usual place.
int open_user_line(line_place &place)
{
	const char *chosen = getenv("VX_TURNSTILE_DIR");
	char dir[sizeof place.refused];
	const char *why;

	if (chosen)
		copy(dir, sizeof dir, chosen);
	else
		snprintf(dir, sizeof dir, "/run/user/%u", static_cast<unsigned>(getuid()));
	int fd = open_in(dir, why);
	if (fd >= 0)
		return fd;
	if (chosen || why != directory_open_faults[0].why) {
		copy(place.refused, sizeof place.refused, dir);
		place.why = why;
	}
	if (!cache_directory(dir, sizeof dir)) {
		if (!place.why) {
			copy(place.refused, sizeof place.refused, "the home directory");
			place.why = "this user has none";
		}
		return -1;
	}
	fd = open_in(dir, why);
	if (fd >= 0 && place.why)
		copy(place.used, sizeof place.used, dir);
	if (fd < 0 && !place.why) {
		copy(place.refused, sizeof place.refused, dir);
		place.why = why;
	}
	return fd;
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
	line.watch.at = -1;
	return line;
}

// The server's own mark holds the line for its clients; the directory
// named for the tests replaces it.
t_turnstile open_line(pid_t server, line_place &place)
{
	place = {};
	if (!getenv("VX_TURNSTILE_DIR")) {
		int fd = open_mark(server);
		if (fd >= 0)
			return line_in(fd, 0);
	}
	return line_in(open_user_line(place), region_of(server));
}

void leave_line(t_turnstile &line)
{
	if (line.fd >= 0)
		close(line.fd);
	line.fd = -1;
}

// Waits on the place just ahead only: its holder's exit wakes this client
// alone, which then looks for the next place ahead, if any is left.
turn wait_for_turn(t_turnstile &line)
{
	if (line.fd < 0)
		return turn::no_line;
	if (line.place < 0)
		if (turn joined = join(line); joined != turn::mine)
			return joined;
	for (;;) {
		// After a tick the place waited on is the same, unless look_ahead
		// passed it: the line is looked at again only after a wake-up.
		if (!line.cut_short || line.ahead < 0) {
			keep_marks(line);
			if (line.ahead < 0 || is_passed(line, line.ahead))
				wait_on(line, place_ahead(line));
			if (line.ahead < 0 && is_held(line.fd, mark_of(line.place))) {
				if (turn joined = join_again(line); joined != turn::mine)
					return joined;
				continue;
			}
			if (line.ahead < 0) {
				hand_on_marks(line);
				return turn::mine;
			}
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
// is passed for good.  A holder that waits for its server's answer is
// not stuck, however slow the server.
void look_ahead(t_turnstile &line, const struct timespec &now, int bound)
{
	off_t at = line.place < 0 ? line.join : line.ahead;

	if (line.fd < 0 || at < 0)
		return;
	pid_t pid = line.place < 0 ? holder_of(line, at) : line.ahead_pid;
	if (!pid)
		pid = line.ahead_pid = holder_of(line, at);
	if (pid <= 0 || !is_stuck_on_its_own(pid)) {
		line.watch.at = -1;
		return;
	}
	if (line.watch.at != at || line.watch.pid != pid) {
		line.watch = {at, pid, now};
		return;
	}
	if (!has_passed(seconds_after(line.watch.since, bound), now))
		return;
	take_mark(line, at);
	line.watch.at = -1;
	if (line.place >= 0)
		wait_on(line, -1);
}

long places_ahead(const t_turnstile &line)
{
	if (line.fd < 0 || line.place < 0)
		return -1;
	off_t first = place_at(lowest_held(line.fd, line.region + first_place, line.place));
	return first < 0 ? 0 : static_cast<long>((line.place - first) / place_size);
}
