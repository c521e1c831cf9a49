#include "turns.h"

#include <errno.h>

#include "monotonic.h"
#include "protocol.h"

t_message message;

namespace {

// How many ticks a new sender that seems not to take SIGUSR1 is looked at
// before its bit is dropped.
constexpr int doubtful_looks = 2;
// A write this long held the server up: others' bits have had time to
// come meanwhile.
constexpr long slow_write_ns = 1000000;
// A character that took this many times the message's fastest: its sender
// may have moved to another CPU, or stopped being bound to one.
constexpr long moved_factor = 2;

struct ending_rule {
	const char *why;	// for the line on a message cut short
	bool refuses;		// the sender, still alive, may not go on
};

constexpr ending_rule endings[] = {
	{"", false},
	{"sender gone", false},
	{"sender silent while others waited", true},
	{"output failed", true},
	{"sender cannot be answered", true},
};

bool same_process(const t_process &a, const t_process &b)
{
	return a.pid == b.pid && a.pidfd == b.pidfd;
}

// The open message's own fields, as no message at all.
void clear_open(void)
{
	message.sender = nobody;
	message.count_bits = 0;
	message.character = 0;
	message.written = false;
	message.characters = 0;
	message.answering = t_answering::nothing;
	message.answered_bit = 0;
	message.owed = t_answering::nothing;
	message.fastest_character_ns = 0;
	message.escapes = false;
	message.escape = escape_state::outside;
}

// ---- The lists ------------------------------------------------------------

// The lists whose senders hold a bit, unlike the refused list: who is in
// them is published.
template <class Entry>
constexpr bool holds_a_bit = requires(Entry entry) { entry.bit; };

template <class Entry, int Room>
void forget(sender_list<Entry, Room> &list, Entry *entry, decisions &out)
{
	out.release(entry->sender);
	list.remove(entry);
	if constexpr (holds_a_bit<Entry>)
		out.held_changed();
}

// pid's entry while its process lives.  One whose process has exited
// belongs to nobody now, whoever holds its PID: it is forgotten.
template <class Entry, int Room>
Entry *find_alive(sender_list<Entry, Room> &list, pid_t pid, decisions &out)
{
	Entry *entry = list.find(pid);

	if (entry && facts::exited(entry->sender)) {
		forget(list, entry, out);
		return nullptr;
	}
	return entry;
}

template <class Entry, int Room>
void forget_exited(sender_list<Entry, Room> &list, decisions &out)
{
	for (int i = list.size() - 1; i >= 0; i--)
		if (facts::exited(list[i].sender))
			forget(list, &list[i], out);
}

bool is_refused(pid_t pid, decisions &out)
{
	return find_alive(message.refused, pid, out);
}

// ---- Handing a sender over ------------------------------------------------

// Refuses sender from now on, and tells it so with one SIGUSR2 when it
// takes that: our client then stops at once, where a sender that speaks
// only the plain protocol, and would die of it, waits out its bound.  The
// refused list takes the sender over; when it is full, it is let go.
void refuse(const t_process &sender, decisions &out)
{
	out.refuse(sender, hears_refusal(facts::refusal_verdict(sender)));
	if (!message.refused.push({sender}))
		out.release(sender);
}

// The one way a message ends.  Its half-built character is dropped; a
// record with text of it out is ended, so that every record of the output
// holds one sender's text; and the sender is handed over: refused, or let
// go.  err, when not 0, is the system's reason.
void close_message(ending how, int err, decisions &out)
{
	const ending_rule &rule = endings[static_cast<int>(how)];
	t_process sender = message.sender;

	// Under -v every end is said once, a cut with all its cut line says.
	if (message.verbose)
		out.say({says::ended, sender.pid, message.characters, rule.why, rule.refuses, err, {}});
	else if (how != ending::finished)
		out.say({says::cut, sender.pid, message.characters, rule.why, rule.refuses, err, {}});
	if (how != ending::finished && message.written)
		out.end_cut_record(how == ending::unwritable);
	clear_open();
	out.close();
	if (rule.refuses)
		refuse(sender, out);
	else
		out.release(sender);
}

// ---- The open message ------------------------------------------------------

void answer(t_answering what, decisions &out)
{
	message.answering = what;
	out.answer(message.sender);
}

// A bit of the first six is answered first, and taken once the answer
// is out: the answer goes through the pidfd, which fails once the
// sender has gone, and then the bit came from whoever has its PID now.
void answer_bit(int bit, decisions &out)
{
	message.answered_bit = bit;
	answer(t_answering::bit, out);
}

void add_bit(int bit)
{
	message.character |= bit << (bits_per_char - 1 - message.count_bits);
	message.count_bits++;
}

// Whether the character now complete took markedly longer than the
// message's fastest, as its bits do once sender and server no longer
// share a CPU.  Each look where the sender runs resets the fastest to
// the character that called for it, so that a machine slower for a while
// calls for one look, not one a character.
bool has_moved(const struct timespec &now)
{
	long took = nanoseconds_between(message.character_began, now);
	bool moved = message.fastest_character_ns && took > moved_factor * message.fastest_character_ns;

	if (moved || !message.fastest_character_ns || took < message.fastest_character_ns)
		message.fastest_character_ns = took;
	return moved;
}

// The sender's first bit opens its message.  Whether its text is escaped
// is looked at once, for our client holds the mark for the whole message;
// a look that cannot tell refuses it, for its text would be written
// changed.
void open_message(const t_process &sender, int bit, const struct timespec &now, decisions &out)
{
	finding ours = facts::speaks_escapes(sender);

	if (ours.is == found::gone) {
		out.release(sender);
		return;
	}
	if (ours.is == found::cannot_tell) {
		out.say({says::unknown_client, sender.pid, 0, "", true, ours.err, {}});
		refuse(sender, out);
		return;
	}
	clear_open();
	message.sender = sender;
	message.answered = now;
	message.character_began = now;
	message.next_tick = seconds_after(now, tick_seconds);
	message.escapes = ours.is == found::yes;
	out.follow_cpu(sender);
	answer_bit(bit, out);
}

// ---- A new sender ----------------------------------------------------------

// Says once that senders are followed by number, and once, until one can
// be followed again, that a sender cannot be for want of descriptors or
// memory.  One that is gone needs no word.
void note_following(const followed &got, pid_t pid, decisions &out)
{
	if (got.sender.pidfd == by_number && !message.said_by_number) {
		out.say({says::no_pidfds, pid, 0, "", false, 0, {}});
		message.said_by_number = true;
	}
	if (is_followed(got.sender)) {
		message.cannot_follow = false;
	} else if (got.err != ESRCH && !message.cannot_follow) {
		out.say({says::cannot_follow, pid, 0, "", false, got.err, {}});
		message.cannot_follow = true;
	}
}

// The new sender's bit opens a message when nothing is open and nobody
// waits, or waits with its sender for the turn.
void welcome(const t_process &sender, int bit, const struct timespec &now, decisions &out)
{
	if (!is_open() && message.waiting.empty()) {
		open_message(sender, bit, now, out);
		return;
	}
	if (message.waiting.push({sender, bit}))
		out.held_changed();
	else
		out.release(sender);
	// A sender that died in the middle of its message would otherwise
	// hold the turn until the next tick.
	if (is_open() && facts::exited(message.sender))
		close_message(ending::vanished, 0, out);
}

// A sender whose bit is not taken: let go, and said in one line, unless
// it has gone.
void drop_judged(const t_process &sender, const judgement &judged, decisions &out)
{
	if (judged.is.seen != seen_as::gone)
		out.say({says::dropped, sender.pid, 0, "", false, judged.is.err, judged});
	out.release(sender);
}

// Room for pid's bit: it is not refused, and the waiting room has a place.
bool may_hold(pid_t pid, decisions &out)
{
	return !is_refused(pid, out) && !message.waiting.full();
}

// The senders in doubt, at a tick, in the order they came: each is
// welcomed once it shows that it takes the answer, its bit dropped when it
// still does not at its last look.
void look_again(const struct timespec &now, decisions &out)
{
	for (int n = message.doubtful.size(); n > 0; n--) {
		t_doubt held = message.doubtful.pop_front();
		judgement seen = facts::answer_verdict(held.sender);
		if (may_take_later(seen) && --held.looks_left > 0) {
			message.doubtful.push(held);
			continue;
		}
		out.held_changed();
		if (takes_answers(seen) && may_hold(held.sender.pid, out))
			welcome(held.sender, held.bit, now, out);
		else
			drop_judged(held.sender, seen, out);
	}
}

// A second bit from a PID whose bit is held: a sender that waits for its
// answers sends no second bit before its first is answered, so the held
// one was left by an earlier process with that PID.  It is dropped, and
// the new one taken afresh.
void drop_held(pid_t pid, decisions &out)
{
	if (t_waiter *held = message.waiting.find(pid))
		forget(message.waiting, held, out);
	if (t_doubt *held = message.doubtful.find(pid))
		forget(message.doubtful, held, out);
}

bool is_silent(const struct timespec &now)
{
	return has_passed(seconds_after(message.answered, message.silence_seconds), now);
}

} // namespace

// ---- The decisions -----------------------------------------------------------

decision *decisions::add(act what, const t_process &sender, int value)
{
	if (count_ == room)
		return nullptr;		// more than any event asks
	decision &next = items_[count_++];
	next.what = what;
	next.sender = sender;
	next.value = value;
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

// ---- The verdicts ----------------------------------------------------------

// The server's column of the verdicts' table (verdict.h), where every
// disposition has its row and its reason.
bool takes_answers(const judgement &judged)
{
	return judged.rule->server == server_verdict::answers;
}

bool may_take_later(const judgement &judged)
{
	return judged.rule->server == server_verdict::looks_again;
}

bool hears_refusal(const judgement &judged)
{
	return judged.rule->told;
}

// ---- The record ------------------------------------------------------------

void init_message(void)
{
	message = t_message{};
	clear_open();
	message.silence_seconds = silence_seconds;
}

bool is_open(void)
{
	return is_followed(message.sender);
}

bool busy(void)
{
	return is_open() || !message.waiting.empty() || !message.doubtful.empty();
}

bool is_from_sender(pid_t pid)
{
	return is_open() && pid == message.sender.pid;
}

int held_pids(pid_t *pids, int room)
{
	int count = 0;

	for (int i = 0; i < message.waiting.size() && count < room; i++)
		pids[count++] = message.waiting[i].sender.pid;
	for (int i = 0; i < message.doubtful.size() && count < room; i++)
		pids[count++] = message.doubtful[i].sender.pid;
	return count;
}

// ---- The events --------------------------------------------------------------

// A bit from the PID of the message's sender.  One of the first six is
// answered, and taken once the answer is out.  The seventh completes the
// character, decoded when its sender is our client (an escape's first
// characters write nothing, and are answered at once), which is written
// before it is answered, so that a sender
// never hears of a character that was not written; the pidfd is asked
// first whether the sender has exited, for then the bit came from whoever
// has its PID now: the message is closed as cut, and the bit is another
// sender's.  While the seventh bit's answer waits for the bits pending
// after a slow write, a bit from its PID is none of its bits: it has none
// in flight.
decisions bit_from_sender(int bit, const struct timespec &now)
{
	decisions out;

	if (message.owed != t_answering::nothing || message.answering != t_answering::nothing)
		return out;
	if (message.count_bits < bits_per_char - 1) {
		answer_bit(bit, out);
		return out;
	}
	if (facts::exited(message.sender)) {
		pid_t pid = message.sender.pid;
		close_message(ending::vanished, 0, out);
		out.again(pid, bit);
		return out;
	}
	add_bit(bit);
	unescaped got = {true, static_cast<unsigned char>(message.character)};
	message.count_bits = 0;
	message.character = 0;
	if (has_moved(now))
		out.follow_cpu(message.sender);
	if (message.escapes)
		got = unescape(message.escape, got.byte);
	// A character that only begins an escape has nothing to write.
	if (!got.has_byte) {
		answer(t_answering::character, out);
		return out;
	}
	message.write_began = now;
	out.write(static_cast<char>(got.byte));
	return out;
}

// A bit from any other PID.  Idle, it opens a message; otherwise it is
// held with its sender, unanswered.  Dropped unanswered: a refused
// sender's, one beyond the waiting room, one from a sender that is gone
// or cannot be followed.  A second bit from a PID that holds one drops
// the one held.  Two bits pending from one new sender refuse it.  A sender
// that /proc does not show taking the answer is held in doubt.
decisions bit_from_other(pid_t pid, int bit, const struct timespec &now)
{
	decisions out;

	if (is_refused(pid, out))
		return out;
	drop_held(pid, out);
	if (message.waiting.full())
		return out;
	followed got = facts::follow_new(pid);
	note_following(got, pid, out);
	if (!is_followed(got.sender))
		return out;
	if (facts::two_bits_pending(pid, bit)) {
		out.say({says::two_bits, pid, 0, "", true, 0, {}});
		refuse(got.sender, out);
		return out;
	}
	judgement seen = facts::answer_verdict(got.sender);
	if (takes_answers(seen)) {
		welcome(got.sender, bit, now, out);
	} else if (may_take_later(seen) && !message.doubtful.full()) {
		// Idle, the loop had no tick to wake for.
		if (!busy())
			message.next_tick = seconds_after(now, tick_seconds);
		message.doubtful.push({got.sender, bit, doubtful_looks});
		out.held_changed();
	} else {
		drop_judged(got.sender, seen, out);
	}
	return out;
}

// The outcome of an answer to the open message's sender.  Sent, the bit
// it answers is taken, or, for a character's seventh, the next character
// begins; the zero character's ends the message.  Not sent, the message
// is closed: only ESRCH means that the sender has gone, and then a bit of
// the first six came from whoever has its PID now, and is another
// sender's; anything else (EPERM: it runs as a user this server may not
// signal) refuses it, named.  An outcome for a message closed since
// changes nothing.
decisions answer_sent(const t_process &sender, int err, const struct timespec &now)
{
	decisions out;

	if (!is_open() || !same_process(sender, message.sender) ||
	    message.answering == t_answering::nothing)
		return out;
	t_answering what = message.answering;
	int bit = message.answered_bit;
	pid_t pid = sender.pid;		// sender may be the record's, cleared by a close
	message.answering = t_answering::nothing;
	if (!err) {
		message.answered = now;
		if (what == t_answering::bit)
			add_bit(bit);
		else
			message.character_began = now;
		if (what == t_answering::last_character)
			close_message(ending::finished, 0, out);
	} else if (err == ESRCH) {
		close_message(ending::vanished, 0, out);
		if (what == t_answering::bit)
			out.again(pid, bit);
	} else {
		close_message(ending::unanswerable, err, out);
	}
	return out;
}

// The outcome of the write of c, the open message's character.  Written,
// its seventh bit is answered, timed after the write: the write may have
// waited on a slow reader, and the sender's silence counts from when it
// could go on.  After a write that held the server up, bits that came
// meanwhile wait in the kernel, one of each kind at most, and the sender's
// next bit, sent the moment it has its answer, would merge with one of its
// kind and be lost: they are taken first.  Not written, it is not
// answered, and the sender is refused.
decisions character_written(char c, int err, const struct timespec &now)
{
	decisions out;

	if (!is_open())
		return out;
	if (err) {
		close_message(ending::unwritable, 0, out);
		return out;
	}
	message.written = c != '\0';
	message.characters += c != '\0';
	t_answering what = c ? t_answering::character : t_answering::last_character;
	if (nanoseconds_between(message.write_began, now) > slow_write_ns) {
		message.owed = what;
		out.take_pending();
	} else {
		answer(what, out);
	}
	return out;
}

// The bits pending after a slow write have been taken, each held as any
// other's: the seventh bit is answered now, unless its sender was found
// gone meanwhile.
decisions pending_taken(const struct timespec &)
{
	decisions out;

	if (!is_open() || message.owed == t_answering::nothing)
		return out;
	t_answering what = message.owed;
	message.owed = t_answering::nothing;
	answer(what, out);
	return out;
}

// The tick, at least once a second while anything is open or held.
// Senders gone from the lists are forgotten first, so that only the living
// count as waiting and the room they leave counts at once.  A sender that
// has exited loses its turn, and so does one silent past the bound while
// others wait, unless the refused list is full (it could not be kept from
// going on); with nobody waiting, a stopped sender keeps its turn.  Then
// the senders in doubt are looked at again.
decisions tick(const struct timespec &now)
{
	decisions out;

	forget_exited(message.waiting, out);
	forget_exited(message.refused, out);
	if (is_open() && facts::exited(message.sender))
		close_message(ending::vanished, 0, out);
	else if (is_open() && !message.waiting.empty() && is_silent(now) && !message.refused.full())
		close_message(ending::silent, 0, out);
	look_again(now, out);
	message.next_tick = seconds_after(now, tick_seconds);
	return out;
}

// The turn is free: the first waiter still alive takes it with its held
// bit; one that has exited passes it on.
decisions turn_free(const struct timespec &now)
{
	decisions out;

	while (!is_open() && !message.waiting.empty()) {
		t_waiter next = message.waiting.pop_front();
		out.held_changed();
		if (facts::exited(next.sender))
			out.release(next.sender);
		else
			open_message(next.sender, next.bit, now, out);
	}
	return out;
}

decisions decide(const event &e, const struct timespec &now)
{
	switch (e.what) {
	case happened::bit:
		if (is_from_sender(e.pid))
			return bit_from_sender(e.value, now);
		return bit_from_other(e.pid, e.value, now);
	case happened::again:
		return bit_from_other(e.pid, e.value, now);
	case happened::answered:
		return answer_sent(e.sender, e.err, now);
	case happened::written:
		return character_written(static_cast<char>(e.value), e.err, now);
	case happened::pending_taken:
		return pending_taken(now);
	case happened::turn_free:
		return turn_free(now);
	case happened::tick:
		return tick(now);
	}
	return {};
}
