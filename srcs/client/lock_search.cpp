#include "lock_search.h"

namespace {

// The last byte of a lock found in [start, end), within that range.
off_t last_byte(const struct flock &lock, off_t end)
{
	if (lock.l_len == 0 || lock.l_start + lock.l_len > end)
		return end - 1;
	return lock.l_start + lock.l_len - 1;
}

} // namespace

struct flock lock_range(short type, off_t start, off_t length)
{
	struct flock lock = {};

	lock.l_type = type;
	lock.l_whence = SEEK_SET;
	lock.l_start = start;
	lock.l_len = length;
	return lock;
}

bool set_lock(int fd, int command, struct flock range)
{
	return fcntl(fd, command, &range) == 0;
}

bool held_in(int fd, off_t start, off_t end, struct flock &held)
{
	held = lock_range(F_WRLCK, start, end - start);
	if (start >= end) {
		held.l_type = F_UNLCK;
		return true;
	}
	return fcntl(fd, F_GETLK, &held) == 0;
}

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

// A place keeps its holder for as long as it is held, and the client
// waiting on it is woken when it is not.
pid_t holder_of(int fd, off_t at)
{
	struct flock holder;

	if (!held_in(fd, at, at + 1, holder) || holder.l_type == F_UNLCK || holder.l_pid <= 0)
		return -1;
	return holder.l_pid;
}
