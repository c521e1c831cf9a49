#include "passed_holders.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "lock_search.h"
#include "proc_reader.h"

namespace {

using mark_bytes::passed_at;
using mark_bytes::passed_slots;
using mark_bytes::region_size;
using mark_bytes::slot_locks;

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
	return passed_at + slot * static_cast<off_t>(sizeof(passed_holder));
}

passed_holder read_slot(int fd, int slot)
{
	passed_holder record = {};

	if (pread(fd, &record, sizeof record, slot_offset(slot)) != static_cast<ssize_t>(sizeof record))
		record = {};
	return record;
}

// A slot's lock, taken without waiting, or let go.
bool lock_slot(int fd, int slot, short type)
{
	return set_lock(fd, F_SETLK, lock_range(type, slot_locks + slot, 1));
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

// Writes record in the first slot free or stale that no other client is
// writing; false when none could take it.
bool write_record(const t_turnstile &line, const passed_holder &record)
{
	passed_table table = read_passed(line.fd);

	for (int slot = 0; slot < passed_slots; slot++) {
		if (holder_of_record(line, table.slots[slot]) != holder::left ||
		    !lock_slot(line.fd, slot, F_WRLCK))
			continue;
		// Another client may have filled the slot since it was read.
		bool written = holder_of_record(line, read_slot(line.fd, slot)) == holder::left &&
			       pwrite(line.fd, &record, sizeof record, slot_offset(slot)) ==
				       static_cast<ssize_t>(sizeof record);
		lock_slot(line.fd, slot, F_UNLCK);
		if (written)
			return true;
	}
	return false;
}

} // namespace

long long start_time_of(pid_t pid)
{
	unsigned long long start;
	finding seen = read_start_time(pid, &start);

	if (seen.is == found::yes)
		return static_cast<long long>(start);
	errno = seen.err ? seen.err : EINVAL;
	return -1;
}

passed_table read_passed(int fd)
{
	passed_table table = {};

	if (pread(fd, table.slots, sizeof table.slots, passed_at) < 0)
		table = {};
	return table;
}

bool is_passed(const t_turnstile &line, const passed_table &table, off_t at)
{
	for (const passed_holder &record : table.slots)
		if (record.at == at && record.pid != getpid() &&
		    holder_of_record(line, record) == holder::still_there)
			return true;
	return false;
}

// Not knowing its own start time, a client takes any record of its PID
// at its place.
bool was_passed(const t_turnstile &line, const passed_table &table)
{
	for (const passed_holder &record : table.slots)
		if (is_written(record) && record.pid == getpid() && record.at == line.place &&
		    (line.start < 0 || record.start == line.start))
			return true;
	return false;
}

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
	passed_table table = read_passed(line.fd);
	for (const passed_holder &written : table.slots)
		if (written.check == record.check && written.at == record.at &&
		    written.pid == record.pid && written.start == record.start)
			return true;
	return write_record(line, record);
}

// A client that goes on after it was passed takes its records away, so
// that none is taken for a later pass should it come back to the same
// place.
void clear_own_records(const t_turnstile &line)
{
	passed_table table = read_passed(line.fd);
	const passed_holder empty = {};

	for (int slot = 0; slot < passed_slots; slot++) {
		const passed_holder &record = table.slots[slot];
		if (!is_written(record) || record.pid != getpid() || record.at < line.region ||
		    record.at >= line.region + region_size || !lock_slot(line.fd, slot, F_WRLCK))
			continue;
		passed_holder now = read_slot(line.fd, slot);
		if (now.check == record.check && now.at == record.at && now.pid == record.pid)
			(void)!pwrite(line.fd, &empty, sizeof empty, slot_offset(slot));
		lock_slot(line.fd, slot, F_UNLCK);
	}
}
