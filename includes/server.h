#ifndef SERVER_H
#define SERVER_H

#include <time.h>

#include "process_handle.h"

// The records of the server's turns.  A message belongs to one sender,
// from its first bit until its zero character is written; the events
// that open, hold and close messages are server.cpp's, one function for
// each row of the README's table of events.
typedef struct s_message {
	t_process sender;		// pidfd -1 while no message is open
	int count_bits;			// bits taken into character, 0 to 6
	int character;			// next bit lands at 6 - count_bits
	bool written;			// a character of it is out, unterminated
	long characters;		// characters of it written
	struct timespec answered;	// when its sender was last answered
} t_message;

// A sender waiting for its turn, with the one bit it sent.
typedef struct s_waiter {
	t_process sender;
	int bit;
} t_waiter;

// A new sender that /proc does not yet show taking the answer, with the
// one bit it sent, and how many more ticks it is looked at.
typedef struct s_doubt {
	t_process sender;
	int bit;
	int looks_left;
} t_doubt;

// A sender whose message was closed while it lived: it may not go on.
typedef struct s_refused {
	t_process sender;
} t_refused;

// A fixed number of senders in arrival order.  Entry is a record whose
// member sender says who it is.
template <class Entry, int Room>
class sender_list {
public:
	bool empty() const { return count_ == 0; }
	bool full() const { return count_ == Room; }
	int size() const { return count_; }
	const Entry &at(int i) const { return entries_[i]; }
	// Counts every entry added or removed: the list is the same as before
	// while it stays the same.
	unsigned long changes() const { return changes_; }

	Entry *find(pid_t pid)
	{
		for (int i = 0; i < count_; i++)
			if (entries_[i].sender.pid == pid)
				return &entries_[i];
		return nullptr;
	}

	// pid's entry while its process lives.  One whose process has exited
	// belongs to nobody now, whoever holds its PID: it is forgotten.
	Entry *find_alive(pid_t pid)
	{
		Entry *entry = find(pid);

		if (entry && has_exited(entry->sender)) {
			remove(entry);
			return nullptr;
		}
		return entry;
	}

	bool push(const Entry &entry)
	{
		if (full())
			return false;
		entries_[count_++] = entry;
		changes_++;
		return true;
	}

	Entry pop_front()
	{
		Entry first = entries_[0];

		remove_at(0);
		return first;
	}

	// Releases the entry's sender and forgets it.
	void remove(Entry *entry)
	{
		release(entry->sender);
		remove_at(static_cast<int>(entry - entries_));
	}

	void drop_exited()
	{
		for (int i = count_ - 1; i >= 0; i--)
			if (has_exited(entries_[i].sender))
				remove(&entries_[i]);
	}

private:
	void remove_at(int at)
	{
		for (int i = at + 1; i < count_; i++)
			entries_[i - 1] = entries_[i];
		count_--;
		changes_++;
	}

	Entry entries_[Room];
	int count_ = 0;
	unsigned long changes_ = 0;
};

#endif
