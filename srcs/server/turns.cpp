#include "turns.h"

#include <errno.h>

#include "monotonic.h"
#include "protocol.h"

namespace {

// A character is counted at its first byte: a byte that continues a UTF-8
// sequence (10xxxxxx) adds none.
bool continues_a_character(char c)
{
	return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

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
void clear_open(t_message &m)
{
	m.sender = nobody;
	m.count_bits = 0;
	m.character = 0;
	m.written = false;
	m.characters = 0;
	m.answering = t_answering::nothing;
	m.answered_bit = 0;
	m.owed = t_answering::nothing;
	m.fastest_character_ns = 0;
	m.escapes = false;
	m.escape = escape_state::outside;
}

// One event being decided: the record it changes, the facts it asks and
// the decisions it leaves.
class deciding {
public:
	deciding(t_message &record, facts &kernel, decisions &todo) : m(record), ask(kernel), out(todo) {}

	void bit_from_sender(int bit, const struct timespec &now);
	void bit_from_other(pid_t pid, int bit, const struct timespec &now);
	void answer_sent(const t_process &sender, int err, const struct timespec &now);
	void character_written(char c, int err, const struct timespec &now);
	void pending_taken(const struct timespec &now);
	void tick(const struct timespec &now);
	void turn_free(const struct timespec &now);

private:
	template <class Entry, int Room>
	void forget(sender_list<Entry, Room> &list, Entry *entry);
	template <class Entry, int Room>
	Entry *find_alive(sender_list<Entry, Room> &list, pid_t pid);
	template <class Entry, int Room>
	void forget_exited(sender_list<Entry, Room> &list);
	bool is_refused(pid_t pid);
	void refuse(const t_process &sender);
	void close_message(ending how, int err);
	void answer(t_answering what);
	void answer_bit(int bit);
	void add_bit(int bit);
	bool has_moved(const struct timespec &now);
	void open_message(const t_process &sender, int bit, const struct timespec &now);
	void note_following(const followed &got, pid_t pid);
	void welcome(const t_process &sender, int bit, const struct timespec &now);
	void drop_judged(const t_process &sender, const judgement &judged);
	bool may_hold(pid_t pid);
	void look_again(const struct timespec &now);
	void drop_held(pid_t pid);
	bool is_silent(const struct timespec &now);

	t_message &m;
	facts &ask;
	decisions &out;
};

// ---- The lists ------------------------------------------------------------

// The lists whose senders hold a bit, unlike the refused list: who is in
// them is published.
template <class Entry>
constexpr bool holds_a_bit = requires(Entry entry) { entry.bit; };

template <class Entry, int Room>
void deciding::forget(sender_list<Entry, Room> &list, Entry *entry)
{
	out.release(entry->sender);
	list.remove(entry);
	if constexpr (holds_a_bit<Entry>)
		out.held_changed();
}

// pid's entry while its process lives.  One whose process has exited
// belongs to nobody now, whoever holds its PID: it is forgotten.
template <class Entry, int Room>
Entry *deciding::find_alive(sender_list<Entry, Room> &list, pid_t pid)
{
	Entry *entry = list.find(pid);

	if (entry && ask.exited(entry->sender)) {
		forget(list, entry);
		return nullptr;
	}
	return entry;
}

template <class Entry, int Room>
void deciding::forget_exited(sender_list<Entry, Room> &list)
{
	for (int i = list.size() - 1; i >= 0; i--)
		if (ask.exited(list[i].sender))
			forget(list, &list[i]);
}

bool deciding::is_refused(pid_t pid)
{
	return find_alive(m.refused, pid);
}

// ---- Handing a sender over ------------------------------------------------

// Refuses sender from now on, and tells it so with one SIGUSR2 when it
// takes that: our client then stops at once, where a sender that speaks
// only the plain protocol, and would die of it, waits out its bound.  The
// refused list takes the sender over; when it is full, it is let go.
void deciding::refuse(const t_process &sender)
{
	out.refuse(sender, hears_refusal(ask.refusal_verdict(sender)));
	if (!m.refused.push({sender}))
		out.release(sender);
}

// The one way a message ends.  Its half-built character is dropped; a
// record with text of it out is ended, so that every record of the output
// holds one sender's text; and the sender is handed over: refused, or let
// go.  err, when not 0, is the system's reason.
void deciding::close_message(ending how, int err)
{
	const ending_rule &rule = endings[static_cast<int>(how)];
	t_process sender = m.sender;

	// Under -v every end is said once, a cut with all its cut line says.
	if (m.verbose)
		out.say({says::ended, sender.pid, m.characters, rule.why, rule.refuses, err, {}});
	else if (how != ending::finished)
		out.say({says::cut, sender.pid, m.characters, rule.why, rule.refuses, err, {}});
	if (how != ending::finished && m.written)
		out.end_cut_record(how == ending::unwritable);
	clear_open(m);
	out.close();
	if (rule.refuses)
		refuse(sender);
	else
		out.release(sender);
}

// ---- The open message ------------------------------------------------------

void deciding::answer(t_answering what)
{
	m.answering = what;
	out.answer(m.sender);
}

// A bit of the first six is answered first, and taken once the answer
// is out: the answer goes through the pidfd, which fails once the
// sender has gone, and then the bit came from whoever has its PID now.
void deciding::answer_bit(int bit)
{
	m.answered_bit = bit;
	answer(t_answering::bit);
}

void deciding::add_bit(int bit)
{
	m.character |= bit << (bits_per_char - 1 - m.count_bits);
	m.count_bits++;
}

// Whether the character now complete took markedly longer than the
// message's fastest, as its bits do once sender and server no longer
// share a CPU.  Each look where the sender runs resets the fastest to
// the character that called for it, so that a machine slower for a while
// calls for one look, not one a character.
bool deciding::has_moved(const struct timespec &now)
{
	long took = nanoseconds_between(m.character_began, now);
	bool moved = m.fastest_character_ns && took > moved_factor * m.fastest_character_ns;

	if (moved || !m.fastest_character_ns || took < m.fastest_character_ns)
		m.fastest_character_ns = took;
	return moved;
}

// The sender's first bit opens its m.  Whether its text is escaped
// is looked at once, for our client holds the mark for the whole message;
// a look that cannot tell refuses it, for its text would be written
// changed.
void deciding::open_message(const t_process &sender, int bit, const struct timespec &now)
{
	finding ours = ask.speaks_escapes(sender);

	if (ours.is == found::gone) {
		out.release(sender);
		return;
	}
	if (ours.is == found::cannot_tell) {
		out.say({says::unknown_client, sender.pid, 0, "", true, ours.err, {}});
		refuse(sender);
		return;
	}
	clear_open(m);
	m.sender = sender;
	m.answered = now;
	m.character_began = now;
	m.next_tick = seconds_after(now, tick_seconds);
	m.escapes = ours.is == found::yes;
	out.follow_cpu(sender);
	answer_bit(bit);
}

// ---- A new sender ----------------------------------------------------------

// Says once that senders are followed by number, and once, until one can
// be followed again, that a sender cannot be for want of descriptors or
// memory.  One that is gone needs no word.
void deciding::note_following(const followed &got, pid_t pid)
{
	if (got.sender.pidfd == by_number && !m.said_by_number) {
		out.say({says::no_pidfds, pid, 0, "", false, 0, {}});
		m.said_by_number = true;
	}
	if (is_followed(got.sender)) {
		m.cannot_follow = false;
	} else if (got.err != ESRCH && !m.cannot_follow) {
		out.say({says::cannot_follow, pid, 0, "", false, got.err, {}});
		m.cannot_follow = true;
	}
}

// The new sender's bit opens a message when nothing is open and nobody
// waits, or waits with its sender for the turn.
void deciding::welcome(const t_process &sender, int bit, const struct timespec &now)
{
	if (!is_open(m) && m.waiting.empty()) {
		open_message(sender, bit, now);
		return;
	}
	if (m.waiting.push({sender, bit}))
		out.held_changed();
	else
		out.release(sender);
	// A sender that died in the middle of its message would otherwise
	// hold the turn until the next tick.
	if (is_open(m) && ask.exited(m.sender))
		close_message(ending::vanished, 0);
}

// A sender whose bit is not taken: let go, and said in one line, unless
// it has gone.
void deciding::drop_judged(const t_process &sender, const judgement &judged)
{
	if (judged.is.seen != seen_as::gone)
		out.say({says::dropped, sender.pid, 0, "", false, judged.is.err, judged});
	out.release(sender);
}

// Room for pid's bit: it is not refused, and the waiting room has a place.
bool deciding::may_hold(pid_t pid)
{
	return !is_refused(pid) && !m.waiting.full();
}

// The senders in doubt, at a tick, in the order they came: each is
// welcomed once it shows that it takes the answer, its bit dropped when it
// still does not at its last look.
void deciding::look_again(const struct timespec &now)
{
	for (int n = m.doubtful.size(); n > 0; n--) {
		t_doubt held = m.doubtful.pop_front();
		judgement seen = ask.answer_verdict(held.sender);
		if (may_take_later(seen) && --held.looks_left > 0) {
			m.doubtful.push(held);
			continue;
		}
		out.held_changed();
		if (takes_answers(seen) && may_hold(held.sender.pid))
			welcome(held.sender, held.bit, now);
		else
			drop_judged(held.sender, seen);
	}
}

// A second bit from a PID whose bit is held: a sender that waits for its
// answers sends no second bit before its first is answered, so the held
// one was left by an earlier process with that PID.  It is dropped, and
// the new one taken afresh.
void deciding::drop_held(pid_t pid)
{
	if (t_waiter *held = m.waiting.find(pid))
		forget(m.waiting, held);
	if (t_doubt *held = m.doubtful.find(pid))
		forget(m.doubtful, held);
}

bool deciding::is_silent(const struct timespec &now)
{
	return has_passed(seconds_after(m.answered, m.silence_seconds), now);
}

} // namespace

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

void init_message(t_message &m, int silence, bool verbose)
{
	m = t_message{};
	clear_open(m);
	m.silence_seconds = silence;
	m.verbose = verbose;
}

bool is_open(const t_message &m)
{
	return is_followed(m.sender);
}

bool busy(const t_message &m)
{
	return is_open(m) || !m.waiting.empty() || !m.doubtful.empty();
}

bool is_from_sender(const t_message &m, pid_t pid)
{
	return is_open(m) && pid == m.sender.pid;
}

int held_pids(const t_message &m, pid_t *pids, int room)
{
	int count = 0;

	for (int i = 0; i < m.waiting.size() && count < room; i++)
		pids[count++] = m.waiting[i].sender.pid;
	for (int i = 0; i < m.doubtful.size() && count < room; i++)
		pids[count++] = m.doubtful[i].sender.pid;
	return count;
}

// ---- The events --------------------------------------------------------------

namespace {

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
void deciding::bit_from_sender(int bit, const struct timespec &now)
{
	if (m.owed != t_answering::nothing || m.answering != t_answering::nothing)
		return;
	if (m.count_bits < bits_per_char - 1) {
		answer_bit(bit);
		return;
	}
	if (ask.exited(m.sender)) {
		pid_t pid = m.sender.pid;
		close_message(ending::vanished, 0);
		out.again(pid, bit);
		return;
	}
	add_bit(bit);
	unescaped got = {true, static_cast<unsigned char>(m.character)};
	m.count_bits = 0;
	m.character = 0;
	if (has_moved(now))
		out.follow_cpu(m.sender);
	if (m.escapes)
		got = unescape(m.escape, got.byte);
	// A character that only begins an escape has nothing to write.
	if (!got.has_byte) {
		answer(t_answering::character);
		return;
	}
	m.write_began = now;
	out.write(static_cast<char>(got.byte));
}

// A bit from any other PID.  Idle, it opens a message; otherwise it is
// held with its sender, unanswered.  Dropped unanswered: a refused
// sender's, one beyond the waiting room, one from a sender that is gone
// or cannot be followed.  A second bit from a PID that holds one drops
// the one held.  Two bits pending from one new sender refuse it.  A sender
// that /proc does not show taking the answer is held in doubt.
void deciding::bit_from_other(pid_t pid, int bit, const struct timespec &now)
{
	if (is_refused(pid))
		return;
	drop_held(pid);
	if (m.waiting.full())
		return;
	followed got = ask.follow_new(pid);
	note_following(got, pid);
	if (!is_followed(got.sender))
		return;
	pending_bit other = ask.other_bit(bit);
	if (other.pid == pid) {
		out.say({says::two_bits, pid, 0, "", true, 0, {}});
		refuse(got.sender);
		return;
	}
	// Another sender's, it is decided after everything queued now.
	if (other.pid)
		out.later(other.pid, other.bit);
	judgement seen = ask.answer_verdict(got.sender);
	if (takes_answers(seen)) {
		welcome(got.sender, bit, now);
	} else if (may_take_later(seen) && !m.doubtful.full()) {
		// Idle, the loop had no tick to wake for.
		if (!busy(m))
			m.next_tick = seconds_after(now, tick_seconds);
		m.doubtful.push({got.sender, bit, doubtful_looks});
		out.held_changed();
	} else {
		drop_judged(got.sender, seen);
	}
}

// The outcome of an answer to the open message's sender.  Sent, the bit
// it answers is taken, or, for a character's seventh, the next character
// begins; the zero character's ends the m.  Not sent, the message
// is closed: only ESRCH means that the sender has gone, and then a bit of
// the first six came from whoever has its PID now, and is another
// sender's; anything else (EPERM: it runs as a user this server may not
// signal) refuses it, named.  An outcome for a message closed since
// changes nothing.
void deciding::answer_sent(const t_process &sender, int err, const struct timespec &now)
{
	if (!is_open(m) || !same_process(sender, m.sender) ||
	    m.answering == t_answering::nothing)
		return;
	t_answering what = m.answering;
	int bit = m.answered_bit;
	pid_t pid = sender.pid;		// sender may be the record's, cleared by a close
	m.answering = t_answering::nothing;
	if (!err) {
		m.answered = now;
		if (what == t_answering::bit)
			add_bit(bit);
		else
			m.character_began = now;
		if (what == t_answering::last_character)
			close_message(ending::finished, 0);
	} else if (err == ESRCH) {
		close_message(ending::vanished, 0);
		if (what == t_answering::bit)
			out.again(pid, bit);
	} else {
		close_message(ending::unanswerable, err);
	}
}

// The outcome of the write of c, the open message's character.  Written,
// its seventh bit is answered, timed after the write: the write may have
// waited on a slow reader, and the sender's silence counts from when it
// could go on.  After a write that held the server up, bits that came
// meanwhile wait in the kernel, one of each kind at most, and the sender's
// next bit, sent the moment it has its answer, would merge with one of its
// kind and be lost: they are taken first.  Not written, it is not
// answered, and the sender is refused.
void deciding::character_written(char c, int err, const struct timespec &now)
{
	if (!is_open(m))
		return;
	if (err) {
		close_message(ending::unwritable, 0);
		return;
	}
	m.written = c != '\0';
	m.characters += c != '\0' && !continues_a_character(c);
	t_answering what = c ? t_answering::character : t_answering::last_character;
	if (nanoseconds_between(m.write_began, now) > slow_write_ns) {
		m.owed = what;
		out.take_pending();
	} else {
		answer(what);
	}
}

// The bits pending after a slow write have been taken, each held as any
// other's: the seventh bit is answered now, unless its sender was found
// gone meanwhile.
void deciding::pending_taken(const struct timespec &)
{
	if (!is_open(m) || m.owed == t_answering::nothing)
		return;
	t_answering what = m.owed;
	m.owed = t_answering::nothing;
	answer(what);
}

// The tick, at least once a second while anything is open or held.
// Senders gone from the lists are forgotten first, so that only the living
// count as waiting and the room they leave counts at once.  A sender that
// has exited loses its turn, and so does one silent past the bound while
// others wait, unless the refused list is full (it could not be kept from
// going on); with nobody waiting, a stopped sender keeps its turn.  Then
// the senders in doubt are looked at again.
void deciding::tick(const struct timespec &now)
{
	forget_exited(m.waiting);
	forget_exited(m.refused);
	if (is_open(m) && ask.exited(m.sender))
		close_message(ending::vanished, 0);
	else if (is_open(m) && !m.waiting.empty() && is_silent(now) && !m.refused.full())
		close_message(ending::silent, 0);
	look_again(now);
	m.next_tick = seconds_after(now, tick_seconds);
}

// The turn is free: the first waiter still alive takes it with its held
// bit; one that has exited passes it on.
void deciding::turn_free(const struct timespec &now)
{
	while (!is_open(m) && !m.waiting.empty()) {
		t_waiter next = m.waiting.pop_front();
		out.held_changed();
		if (ask.exited(next.sender))
			out.release(next.sender);
		else
			open_message(next.sender, next.bit, now);
	}
}

} // namespace

void decide(t_message &m, facts &ask, const event &e, const struct timespec &now, decisions &out)
{
	deciding rules(m, ask, out);

	out.clear();
	switch (e.what) {
	case happened::bit:
		if (is_from_sender(m, e.pid))
			rules.bit_from_sender(e.value, now);
		else
			rules.bit_from_other(e.pid, e.value, now);
		break;
	case happened::again:
		rules.bit_from_other(e.pid, e.value, now);
		break;
	case happened::answered:
		rules.answer_sent(e.sender, e.err, now);
		break;
	case happened::written:
		rules.character_written(static_cast<char>(e.value), e.err, now);
		break;
	case happened::pending_taken:
		rules.pending_taken(now);
		break;
	case happened::turn_free:
		rules.turn_free(now);
		break;
	case happened::tick:
		rules.tick(now);
		break;
	}
}
