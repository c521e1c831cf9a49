#ifndef LOCK_SEARCH_H
#define LOCK_SEARCH_H

#include <fcntl.h>
#include <sys/types.h>

// Record locks in the line's file, and the search for who holds them.
// The kernel names any one lock of a range it is asked about, so the
// highest or lowest held byte of a range is found by halving it.

// A write lock's range, or an unlock's.
struct flock lock_range(short type, off_t start, off_t length);
// fcntl with command (F_SETLK, F_SETLKW) on the range; false, with errno set.
bool set_lock(int fd, int command, struct flock range);
// A lock someone else holds in [start, end); l_type F_UNLCK when none.
// False, with errno set, when the kernel could not tell.
bool held_in(int fd, off_t start, off_t end, struct flock &held);
// The highest byte of [low, high) that someone holds, or -1: in a few
// dozen looks, however long the line.  False, with errno set, when the
// kernel could not tell.
bool highest_held(int fd, off_t low, off_t high, off_t &found);
// The lowest byte of [low, high) that someone holds, or -1, also when the
// kernel cannot tell.
off_t lowest_held(int fd, off_t low, off_t high);
// Who holds the byte at; -1 when nobody does, or the kernel cannot tell.
pid_t holder_of(int fd, off_t at);

#endif
