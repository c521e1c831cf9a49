#ifndef EVENT_QUEUE_H
#define EVENT_QUEUE_H

#include "turns.h"

// The events of one step not yet decided.  What a decision starts goes to
// the front, to be decided before anything queued earlier, as if the rules
// had called it there and then, so that the outcome of an answer always
// meets the message it was for; a bit found pending while asking goes to
// the back.  Room for the longest chain one signal starts: the bits
// pending after a slow write, a message closed and the turn passed on, an
// answer.
class event_queue {
public:
	bool empty() const { return count_ == 0; }

	void push_back(const event &next)
	{
		if (count_ < room)
			items_[(first_ + count_++) % room] = next;
	}

	void push_front(const event &next)
	{
		if (count_ == room)
			return;
		first_ = (first_ + room - 1) % room;
		items_[first_] = next;
		count_++;
	}

	event pop_front()
	{
		event next = items_[first_];

		first_ = (first_ + 1) % room;
		count_--;
		return next;
	}

private:
	static constexpr int room = 32;
	event items_[room];
	int first_ = 0;
	int count_ = 0;
};

#endif
