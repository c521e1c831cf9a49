/*
 * Appends one event's decisions, in order, to a fixed array; one that finds it full is dropped.
 */
#include "decisions.h"

decision *decisions::add(act what, const t_process &sender, int value)
{
	if (count_ == room)
		return nullptr;		// more than any event asks
	decision &next = items_[count_++];
	next.what = what;
	next.sender = sender;
	next.value = value;
	// clear() resets only the count, so a reused slot still holds an earlier event's line.
	next.said = {};
	return &next;
}

void decisions::say(const line &what)
{
	if (decision *said = add(act::say, nobody))
		said->said = what;
}

void decisions::held_changed()
{
	if (!publishes_)
		add(act::publish_held, nobody);
	publishes_ = true;
}
