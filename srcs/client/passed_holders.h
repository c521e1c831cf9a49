#ifndef PASSED_HOLDERS_H
#define PASSED_HOLDERS_H

#include <sys/types.h>

#include "mark_layout.h"
#include "turnstile.h"

// The passed holders are written in the line's file itself, so that one
// stays passed when every client that knew of it has gone: a lock would go
// with the client that took it.  Each slot is written under a lock of its
// own, taken without waiting, so that a client stopped while it writes
// holds up nobody.  A slot is read without a lock: a record torn by a
// write fails its check and passes nobody.

struct passed_table {
	passed_holder slots[mark_bytes::passed_slots];
};

// Every slot; those the file does not reach yet, or that cannot be read,
// are empty: nobody is taken for passed who is not known to be.
passed_table read_passed(int fd);
// Whether the holder of at was passed and is still the same process.
// What cannot be told is not taken for passed: the client waits.
bool is_passed(const t_turnstile &line, const passed_table &table, off_t at);
// Whether this client was passed at its place while it was stuck.
bool was_passed(const t_turnstile &line, const passed_table &table);
// Records the holder watched as passed, if it is still the one judged;
// false when it is not, or the record could not be written.
bool pass(const t_turnstile &line, const stuck_watch &watch);
// Takes this client's own records away, before it leaves its place.
void clear_own_records(const t_turnstile &line);
// The start time of pid; -1, with errno set, when it cannot be read.
long long start_time_of(pid_t pid);

#endif
