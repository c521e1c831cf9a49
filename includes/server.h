#ifndef SERVER_H
#define SERVER_H

#include <signal.h>
#include <time.h>

#include "cpu_follower.h"
#include "process_handle.h"
#include "server_mark.h"
#include "server_output.h"
#include "wire_escape.h"

// Room for a few dozen senders at once; a bit beyond that is dropped
// unanswered, and its sender reports failure.
constexpr int waiting_room = 32;
constexpr int doubt_room = 32;
constexpr int refused_room = 32;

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
// member sender says who it is.  Only a list: who has exited, and what
// becomes of a sender's pidfd, the rules decide.
template <class Entry, int Room>
class sender_list {
public:
	bool empty() const { return count_ == 0; }
	bool full() const { return count_ == Room; }
	int size() const { return count_; }
	Entry &operator[](int i) { return entries_[i]; }
	const Entry &operator[](int i) const { return entries_[i]; }

	Entry *find(pid_t pid)
	{
		for (int i = 0; i < count_; i++)
			if (entries_[i].sender.pid == pid)
				return &entries_[i];
		return nullptr;
	}

	bool push(const Entry &entry)
	{
		if (full())
			return false;
		entries_[count_++] = entry;
		return true;
	}

	Entry pop_front()
	{
		Entry first = entries_[0];

		remove(&entries_[0]);
		return first;
	}

	void remove(Entry *entry)
	{
		for (int i = static_cast<int>(entry - entries_) + 1; i < count_; i++)
			entries_[i - 1] = entries_[i];
		count_--;
	}

private:
	Entry entries_[Room];
	int count_ = 0;
};

// What the answer that is out, or owed, is for.
enum class t_answering {
	nothing,
	bit,			// one of a character's first six: taken once it is out
	character,		// the seventh, of a character written
	last_character,		// the seventh, of the zero character: the end
};

// What the loop around the rules keeps: who it is, the signals it waits
// for, its wake timer and where it follows a sender's CPU.
typedef struct s_loop {
	pid_t self;
	sigset_t user_signals;	// blocked for good, taken only by the loop
	sigset_t waited;	// those and the wake timer's
	bool ticking;		// the wake timer runs
	cpu_follower follower;
	own_mark mark;		// by which clients know this server
} t_loop;

// The server's one record: the message open now and everyone else who
// holds a bit or a turn, then what the loop and the output keep.  A
// message belongs to one sender, from its first bit until its zero
// character is written.  Only the rules (srcs/server/turns.cpp) change
// the first part, one event at a time, and only the loop the rest.
typedef struct s_message {
	// The open message.
	t_process sender;		// pidfd -1 while no message is open
	int count_bits;			// bits taken into character, 0 to 6
	int character;			// next bit lands at 6 - count_bits
	bool written;			// a character of it is out, unterminated
	long characters;		// characters of it written
	struct timespec answered;	// when its sender was last answered
	t_answering answering;		// the answer out, its outcome awaited
	int answered_bit;		// the bit it answers, for bit
	t_answering owed;		// answered once the bits pending are taken
	struct timespec write_began;	// of the character being written
	struct timespec character_began;	// when its first bit was released
	long fastest_character_ns;	// of the message so far; 0: none yet
	bool escapes;			// its sender is our client: escapes decoded
	escape_state escape;		// where the decoding stands

	// Everyone else.
	sender_list<t_waiter, waiting_room> waiting;
	sender_list<t_doubt, doubt_room> doubtful;
	sender_list<t_refused, refused_room> refused;

	// The one clock of the turns: while a message is open or a sender is
	// in doubt, the loop wakes here at the latest for the tick.
	struct timespec next_tick;
	// How long a message's sender may be silent while others wait.
	int silence_seconds;
	// Whether every message's end is said, whole or cut: -v.
	bool verbose;
	// Said once: senders followed by number; and, until one can be
	// followed again, that senders cannot be followed.
	bool said_by_number;
	bool cannot_follow;

	t_loop loop;
	t_output output;
} t_message;

extern t_message message;

#endif
