#include "turnstile.h"

#include <errno.h>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

#include "monotonic.h"
#include "proc_reader.h"
#include "verdict.h"

namespace {

// Each server has 2^32 bytes of a shared lock file (its own mark uses
// the first part only).  The first bytes guard joining the line, one at a
// time: when a holder of one is passed, joiners move on to the next.  Then
// come the places, a byte each, in the order clients join.  The second
// half of each part holds no place.
constexpr off_t region_size = off_t(1) << 32;
constexpr off_t join_bytes = 1024;
constexpr off_t first_place = join_bytes;
constexpr off_t places_end = region_size / 2;

// The passed holders are written in the file itself, so that one stays
// passed when every client that knew of it has gone: a lock would go with
// the client that took it.  The table starts at 64 KiB, leaving the start
// of the mark to the server.  Each slot is written under a lock of
// its own, taken without waiting, so that a client stopped while it
// writes holds up nobody; those locks lie in the second half of the
// first part, where neither file has a place (no server has PID 0).  A
// slot is read without a lock: a record torn by a write fails its check
// and passes nobody.
constexpr off_t table_at = off_t(1) << 16;
constexpr int table_slots = 128;
constexpr off_t slot_locks = places_end;

struct passed_table {
	passed_holder slots[table_slots];
};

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
// False, with errno set, when the kernel could not tell.
bool held_in(int fd, off_t start, off_t end, struct flock &held)
{
	held = range(F_WRLCK, start, end - start);
	if (start >= end) {
		held.l_type = F_UNLCK;
		return true;
	}
	return fcntl(fd, F_GETLK, &held) == 0;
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
// a few dozen looks, however long the line.  False, with errno set, when
// the kernel could not tell.
bool highest_held(int fd, off_t low, off_t high, off_t &found)
{
	found = -1;
	while (low < high) {
		off_t middle = low + (high - low) / 2;
		struct flock lock;
		if (!held_in(fd, middle, high, lock))
			return false;
		if (lock.l_type == F_UNLCK) {
			high = middle;
			continue;
		}
		found = last_byte(lock, high);
		low = found + 1;
	}
	return true;
}

// The lowest byte of [low, high) that someone holds, or -1, also when the
// kernel cannot tell.
off_t lowest_held(int fd, off_t low, off_t high)
{
	off_t found = -1;

	while (low < high) {
		off_t middle = low + (high - low + 1) / 2;
		struct flock lock;
		if (!held_in(fd, low, middle, lock))
			return -1;
		if (lock.l_type == F_UNLCK) {
			low = middle;
			continue;
		}
		found = lock.l_start < low ? low : lock.l_start;
		high = found;
	}
	return found;
}

// The start time of pid; -1, with errno set, when it cannot be read.
long long start_time_of(pid_t pid)
{
	unsigned long long start;
	finding seen = read_start_time(pid, &start);

	if (seen.is == found::yes)
		return static_cast<long long>(start);
	errno = seen.err ? seen.err : EINVAL;
	return -1;
}

uint32_t check_of(const passed_holder &record)
{
	uint64_t hash = 14695981039346656037ull;

	for (uint64_t field : {static_cast<uint64_t>(record.at), static_cast<uint64_t>(record.start),
			       static_cast<uint64_t>(static_cast<uint32_t>(record.pid))}) {
		hash ^= field;
		hash *= 1099511628211ull;
	}
	return static_cast<uint32_t>(hash >> 32) | 1;
}

bool is_written(const passed_holder &record)
{
	return record.check != 0 && record.check == check_of(record);
}

off_t slot_offset(int slot)
{
	return table_at + slot * static_cast<off_t>(sizeof(passed_holder));
}

// Every slot; those the file does not reach yet, or that cannot be read,
// are empty: nobody is taken for passed who is not known to be.
passed_table read_table(int fd)
{
	passed_table table = {};

	if (pread(fd, table.slots, sizeof table.slots, table_at) < 0)
		table = {};
	return table;
}

passed_holder read_slot(int fd, int slot)
{
	passed_holder record = {};

	if (pread(fd, &record, sizeof record, slot_offset(slot)) != static_cast<ssize_t>(sizeof record))
		record = {};
	return record;
}

// Whether the process a record names still holds the byte it held when
// it was passed: the same PID there, with the same start time.  A process
// that got the PID later started after the passed one had been stuck for
// the bound, many clock ticks later.  unknown when the kernel or /proc
// cannot tell.
enum class holder { still_there, left, unknown };

holder holder_of_record(const t_turnstile &line, const passed_holder &record)
{
	if (!is_written(record))
		return holder::left;
	if (record.pid == getpid())
		return record.at == line.place && (line.start < 0 || record.start == line.start)
			       ? holder::still_there
			       : holder::left;
	struct flock held;
	if (!held_in(line.fd, record.at, record.at + 1, held))
		return holder::unknown;
	if (held.l_type == F_UNLCK || held.l_pid != record.pid)
		return holder::left;
	long long start = start_time_of(record.pid);
	if (start >= 0)
		return start == record.start ? holder::still_there : holder::left;
	return errno == ENOENT || errno == ESRCH ? holder::left : holder::unknown;
}

// Whether the holder of at was passed and is still the same process.
// What cannot be told is not taken for passed: the client waits.
bool is_passed(const t_turnstile &line, const passed_table &table, off_t at)
{
	for (const passed_holder &record : table.slots)
		if (record.at == at && record.pid != getpid() &&
		    holder_of_record(line, record) == holder::still_there)
			return true;
	return false;
}

// Whether this client was passed at its place while it was stuck.  Not
// knowing its own start time, it takes any record of its PID there.
bool was_passed(const t_turnstile &line, const passed_table &table)
{
	for (const passed_holder &record : table.slots)
		if (is_written(record) && record.pid == getpid() && record.at == line.place &&
		    (line.start < 0 || record.start == line.start))
			return true;
	return false;
}

// Writes record in the first slot free or stale that no other client is
// writing; false when none could take it.
bool write_record(const t_turnstile &line, const passed_holder &record)
{
	passed_table table = read_table(line.fd);

	for (int slot = 0; slot < table_slots; slot++) {
		if (holder_of_record(line, table.slots[slot]) != holder::left ||
		    !lock(line.fd, F_SETLK, range(F_WRLCK, slot_locks + slot, 1)))
			continue;
		// Another client may have filled the slot since it was read.
		bool written = holder_of_record(line, read_slot(line.fd, slot)) == holder::left &&
			       pwrite(line.fd, &record, sizeof record, slot_offset(slot)) ==
				       static_cast<ssize_t>(sizeof record);
		lock(line.fd, F_SETLK, range(F_UNLCK, slot_locks + slot, 1));
		if (written)
			return true;
	}
	return false;
}

// Records the holder watched as passed, if it is still the one judged.
// A holder that two clients pass at once may be written twice, which
// changes nothing.  Only a pass that is written counts: one that the
// passed holder could not see would let it send with the client that
// passed it.
bool pass(const t_turnstile &line, const stuck_watch &watch)
{
	passed_holder record = {watch.at, watch.start, watch.pid, 0};

	record.check = check_of(record);
	if (holder_of_record(line, record) != holder::still_there)
		return false;
	passed_table table = read_table(line.fd);
	for (const passed_holder &written : table.slots)
		if (written.check == record.check && written.at == record.at &&
		    written.pid == record.pid && written.start == record.start)
			return true;
	return write_record(line, record);
}

// A client that goes on after it was passed takes its records away
// before it leaves its place, so that none is taken for a later pass
// should it come back to the same place.
void clear_own_records(const t_turnstile &line)
{
	passed_table table = read_table(line.fd);
	const passed_holder empty = {};

	for (int slot = 0; slot < table_slots; slot++) {
		const passed_holder &record = table.slots[slot];
		if (!is_written(record) || record.pid != getpid() || record.at < line.region ||
		    record.at >= line.region + region_size ||
		    !lock(line.fd, F_SETLK, range(F_WRLCK, slot_locks + slot, 1)))
			continue;
		passed_holder now = read_slot(line.fd, slot);
		if (now.check == record.check && now.at == record.at && now.pid == record.pid)
			(void)!pwrite(line.fd, &empty, sizeof empty, slot_offset(slot));
		lock(line.fd, F_SETLK, range(F_UNLCK, slot_locks + slot, 1));
	}
}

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
	passed_table table = read_table(line.fd);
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
	if (!lock(line.fd, F_SETLKW, range(F_WRLCK, line.join, 1)))
		return errno == EINTR ? turn::not_yet : turn::no_line;
	off_t last;
	bool placed = highest_held(line.fd, line.region + first_place, line.region + places_end, last);
	off_t place = last < 0 ? line.region + first_place : last + 1;
	if (placed && place == line.region + places_end) {
		errno = ENOLCK;		// a billion places taken: the line is full
		placed = false;
	}
	placed = placed && lock(line.fd, F_SETLK, range(F_WRLCK, place, 1));
	int err = errno;
	lock(line.fd, F_SETLK, range(F_UNLCK, line.join, 1));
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
	lock(line.fd, F_SETLK, range(F_UNLCK, line.place, 1));
	line.place = -1;
	return join(line);
}

// Waits for the holder of the place ahead to let it go.  False, with
// errno set, when the wait was cut short.
bool wait_for_holder(t_turnstile &line)
{
	if (!lock(line.fd, F_SETLKW, range(F_WRLCK, line.ahead, 1)))
		return false;
	lock(line.fd, F_SETLK, range(F_UNLCK, line.ahead, 1));
	line.ahead = -1;
	return true;
}

void wait_on(t_turnstile &line, off_t place)
{
	line.ahead = place;
	line.ahead_pid = 0;
}

// Who holds the byte at; -1 when nobody does, or the kernel cannot tell.
// A place keeps its holder for as long as it is held, and this client is
// woken when it is not.
pid_t holder_of(const t_turnstile &line, off_t at)
{
	struct flock holder;

	if (!held_in(line.fd, at, at + 1, holder) || holder.l_type == F_UNLCK || holder.l_pid <= 0)
		return -1;
	return holder.l_pid;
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
			passed_table table = read_table(line.fd);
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
	pid_t pid = line.place < 0 ? holder_of(line, at) : line.ahead_pid;
	if (!pid)
		pid = line.ahead_pid = holder_of(line, at);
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
