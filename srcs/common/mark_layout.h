#ifndef MARK_LAYOUT_H
#define MARK_LAYOUT_H

#include <stdint.h>
#include <sys/types.h>

// The bytes of a server's mark, which the server writes and its clients
// read and lock: the server's own record at the start, the clients' table
// of passed holders past it.  The line's lock file outside a mark has the
// same layout in each server's part, the server's record left empty.
//
// Two kinds of region share the file: the bytes written, and the bytes
// only ever locked (a record lock takes a byte range whatever it holds).
// The regions of each kind must not overlap; one of each may.

// Who made the mark, at its start: the magic, a version, the server's PID
// and its start time as /proc/PID/stat gives them, and its silence bound.
struct mark_header {
	char magic[8];
	uint32_t version;
	int32_t pid;
	uint64_t start_time;
	int32_t silence_seconds;	// after which its clients pass a holder stuck in line
};

// The most PIDs the mark holds: every sender the server can hold a bit for.
constexpr int held_room = 64;

// The senders the server holds a bit for, after the sequence.  The
// sequence is odd while the server writes the table: a client reads it,
// then the table, then it again, and takes the table only when both
// readings are the same even number.
struct held_table {
	uint32_t count;
	int32_t pids[held_room];
};

// A holder found stuck and passed: the byte it held then, and who it is,
// by its PID and the start time /proc gives it, which a process that gets
// the PID later does not share.  It stays passed while that process holds
// that byte: for as long as it lives, unless it joins again.
struct passed_holder {
	int64_t at;
	int64_t start;		// in clock ticks since boot
	int32_t pid;
	uint32_t check;		// of the fields above; 0 in a slot never written
};

namespace mark_bytes {

// Written: the server's record, then the clients' table of passed
// holders at 64 KiB, leaving the server room to grow.
constexpr off_t header_at = 0;
constexpr off_t sequence_at = 32;
constexpr off_t held_at = 40;
constexpr off_t passed_at = off_t(1) << 16;
constexpr int passed_slots = 128;

constexpr off_t header_end = header_at + off_t(sizeof(mark_header));
constexpr off_t sequence_end = sequence_at + off_t(sizeof(uint32_t));
constexpr off_t held_end = held_at + off_t(sizeof(held_table));
constexpr off_t passed_end = passed_at + passed_slots * off_t(sizeof(passed_holder));

// Locked only: each server's part of a shared lock file (the mark is part
// 0).  The first bytes guard joining the line, one at a time: when a
// holder of one is passed, joiners move on to the next.  Then come the
// places, a byte each, in the order clients join.  The second half of
// each part holds no place: there lies each slot's lock of the passed
// holders' table, under which a client writes that slot.
constexpr off_t region_size = off_t(1) << 32;
constexpr off_t join_bytes = 1024;
constexpr off_t first_place = join_bytes;
constexpr off_t places_end = region_size / 2;
constexpr off_t slot_locks = places_end;
constexpr off_t slot_locks_end = slot_locks + passed_slots;

// Whether [a, a_end) and [b, b_end) have no byte in common.
constexpr bool apart(off_t a, off_t a_end, off_t b, off_t b_end)
{
	return a_end <= b || b_end <= a;
}

static_assert(header_end <= sequence_at && sequence_end <= held_at, "the server's record in order");
static_assert(sequence_at % 4 == 0 && held_at % 8 == 0, "each field read as written, aligned");
static_assert(apart(header_at, held_end, passed_at, passed_end),
	      "the server's record ends before the clients' table");
static_assert(held_at > header_at && passed_at > held_end, "the written regions in order");
static_assert(apart(header_at, join_bytes, first_place, places_end) &&
		      apart(first_place, places_end, slot_locks, slot_locks_end) &&
		      apart(header_at, join_bytes, slot_locks, slot_locks_end),
	      "the join bytes, the places and the slots' locks apart");
static_assert(slot_locks_end <= region_size, "every lock within its server's part");

} // namespace mark_bytes

#endif
