// The server's rules on their own: their whole step driven with facts
// from a kernel made up by the test, a clock in microseconds and hands
// that carry the decisions out against that kernel, no process and no
// wait.  A test sets the scene with whole bits and characters, stepped as
// the server's loop steps them; the table then takes one row of the table
// of events in doc/design.md each, by deciding its event alone.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "protocol.h"
#include "step.h"
#include "turns.h"
#include "wire_escape.h"

namespace {

using vx_test::PrintTo;

constexpr long ms = 1000;
constexpr long second = 1000000;

struct timespec at(long us)
{
	return {us / second, (us % second) * 1000};
}

// A process as the rules may learn of it.
struct fake_process {
	bool exited = false;
	verdict answers = {seen_as::takes, 0, 0};	// how it takes SIGUSR1
	seen_as refusal = seen_as::takes;		// and SIGUSR2
	int answer_err = 0;		// an answer to it fails so (EPERM)
	bool two_bits = false;		// the other kind of bit pending from it
	bool holds_mark = false;	// the server's own: our client
	int mark_unseen = 0;		// whether it does cannot be told, so
};

// The kernel, made up: each PID is held by one process at a time, and a
// pidfd names the process that held the PID when it was opened.
class fake_kernel final : public facts {
public:
	// The process that holds pid now.
	fake_process &at_pid(pid_t pid) { return *holder(pid); }

	// The process at pid exits, its parent reaps it, and a new process
	// gets the PID.
	fake_process &reuse(pid_t pid)
	{
		holder(pid)->exited = true;
		holders_[pid] = std::make_shared<fake_process>();
		return *holders_[pid];
	}

	fake_process &of(const t_process &sender) { return *followed_.at(sender.pidfd); }

	followed follow_new(pid_t pid) override
	{
		if (cannot_follow)
			return {{pid, -1}, cannot_follow};
		if (holder(pid)->exited)
			return {{pid, -1}, ESRCH};
		followed_[next_pidfd_] = holder(pid);
		open_pidfds++;
		return {{pid, next_pidfd_++}, 0};
	}

	bool exited(const t_process &sender) override { return of(sender).exited; }

	judgement answer_verdict(const t_process &sender) override
	{
		verdict seen = of(sender).exited ? verdict{seen_as::gone, 0, 0} : of(sender).answers;
		return {seen, SIGUSR1, &rule_of(seen.seen)};
	}

	judgement refusal_verdict(const t_process &sender) override
	{
		seen_as seen = of(sender).exited ? seen_as::gone : of(sender).refusal;
		return {{seen, 0, 0}, SIGUSR2, &rule_of(seen)};
	}

	// The bit being decided is sending's: the other kind pending is its
	// own when it has two bits, else another's when one is set pending.
	pending_bit other_bit(int bit) override
	{
		if (holder(sending)->two_bits)
			return {sending, !bit};
		pending_bit found = other_pending;
		other_pending = {0, 0};
		return found;
	}

	finding speaks_escapes(const t_process &sender) override
	{
		if (of(sender).mark_unseen)
			return {found::cannot_tell, of(sender).mark_unseen};
		return {of(sender).holds_mark ? found::yes : found::no, 0};
	}

	int cannot_follow = 0;		// following fails so, when not 0
	int open_pidfds = 0;
	pid_t sending = 0;		// whose bit the rules decide
	pending_bit other_pending = {0, 0};	// another's bit, taken once

private:
	std::shared_ptr<fake_process> &holder(pid_t pid)
	{
		std::shared_ptr<fake_process> &process = holders_[pid];
		if (!process)
			process = std::make_shared<fake_process>();
		return process;
	}

	std::map<pid_t, std::shared_ptr<fake_process>> holders_;
	std::map<int, std::shared_ptr<fake_process>> followed_;
	int next_pidfd_ = 100;
};

// The decisions as text: "answer 10, write 72, close".
std::string shown(const decisions &todo)
{
	static const char *const names[] = {"answer",  "write",	 "take_pending", "end_cut_record",
					    "say",     "refuse", "release",	 "follow_cpu",
					    "close",   "again",	 "publish",	 "later"};
	std::string text;

	for (const decision &d : todo) {
		text += text.empty() ? "" : ", ";
		text += names[static_cast<int>(d.what)];
		switch (d.what) {
		case act::answer:
		case act::release:
		case act::follow_cpu:
			text += " " + std::to_string(d.sender.pid);
			break;
		case act::write:
			text += " " + std::to_string(d.value);
			break;
		case act::refuse:
			text += " " + std::to_string(d.sender.pid) + (d.value ? " told" : " untold");
			break;
		case act::again:
			text += " " + std::to_string(d.sender.pid) + " bit " + std::to_string(d.value);
			break;
		case act::say:
			text += " " + std::to_string(d.said.pid);
			break;
		default:
			break;
		}
	}
	return text;
}

// A line as the test reads it.
std::string shown(const line &said)
{
	static const char *const names[] = {"cut", "two bits", "cannot follow", "no pidfds",
					    "dropped", "unknown client", "ended"};
	std::string text = std::string(names[static_cast<int>(said.what)]) + " " + std::to_string(said.pid);
	bool has_end = said.what == says::cut || said.what == says::ended;

	if (said.what == says::cut)
		text += " after " + std::to_string(said.characters) + ": " + said.why;
	if (said.what == says::ended)
		text += ": " + std::to_string(said.characters) + ", " + (*said.why ? said.why : "whole");
	if (said.err)
		text += ": " + std::string(strerror(said.err));
	if (has_end && said.refused)
		text += "; refused";
	return text;
}

// The record as the test reads it: "open 10, 3 bits; waiting 20 21;
// doubt 30; refused 40".
std::string state(const t_message &m)
{
	std::string text = is_open(m) ? "open " + std::to_string(m.sender.pid) + ", " +
						std::to_string(m.count_bits) + " bits"
				      : "idle";
	auto list = [&](const char *name, const auto &senders) {
		if (senders.empty())
			return;
		text += std::string("; ") + name;
		for (int i = 0; i < senders.size(); i++)
			text += " " + std::to_string(senders[i].sender.pid);
	};

	list("waiting", m.waiting);
	list("doubt", m.doubtful);
	list("refused", m.refused);
	return text;
}

// The server's loop in small: the record, the made-up kernel, the clock,
// and hands that carry each decision out against that kernel.
class fake_loop final : public carrier, public clock_source {
public:
	fake_loop() { init_message(m, silence_seconds, false); }

	void bit(pid_t pid, int b) { run({happened::bit, pid, b, nobody, 0}); }

	void send_char(pid_t pid, unsigned char c)
	{
		for (int position = bits_per_char - 1; position >= 0; position--)
			bit(pid, (c >> position) & 1);
	}

	// Its characters, and the zero character when whole.
	void send(pid_t pid, const std::string &text, bool whole = false)
	{
		for (unsigned char c : text)
			send_char(pid, c);
		if (whole)
			send_char(pid, '\0');
	}

	// The tick, taken now whether it is due or not.
	void tick() { run({happened::tick, 0, 0, nobody, 0}); }

	// The clock moves on by us, and the loop wakes: the tick is taken if
	// it is due.
	void wait(long us)
	{
		now_us += us;
		step(m, around, nullptr);
	}

	// One step of the rules from first, as the loop takes it.
	void run(const event &first)
	{
		kernel.sending = first.pid;
		step(m, around, &first);
	}

	// The event decided alone, nothing it starts carried out.
	const decisions &decide_alone(const event &e)
	{
		kernel.sending = e.pid;
		decide(m, kernel, e, now(), alone);
		return alone;
	}

	struct timespec now() override { return at(now_us); }

	outcome carry_out(const decision &d) override
	{
		switch (d.what) {
		case act::answer: {
			fake_process &to = kernel.of(d.sender);
			int err = to.exited ? ESRCH : to.answer_err;
			answers[d.sender.pid] += !err;
			now_us += bit_us;
			return {err, 0, {}};
		}
		case act::write:
			now_us += write_us;
			if (!write_err)
				output += static_cast<char>(d.value);
			return {write_err, 0, {}};
		case act::take_pending: {
			outcome got = {0, 0, {}};
			for (const pending_bit &b : pending)
				if (got.count < outcome::room)
					got.bits[got.count++] = b;
			pending.clear();
			return got;
		}
		case act::end_cut_record:
			output += '|';
			break;
		case act::say:
			lines.push_back(shown(d.said));
			break;
		case act::refuse:
			if (d.value)
				told.push_back(d.sender.pid);
			break;
		case act::release:
			kernel.open_pidfds--;
			break;
		case act::follow_cpu:
			cpu_looks++;
			break;
		case act::publish_held:
			publishes++;
			break;
		case act::close:
		case act::again:
		case act::later:
			break;
		}
		return {0, 0, {}};
	}

	t_message m;
	fake_kernel kernel;
	long now_us = 0;
	long bit_us = 10;		// how long a bit's round trip takes
	long write_us = 5;		// how long a write takes
	int write_err = 0;		// a write fails so, when not 0
	std::string output;		// what was written; '|' ends a cut record
	std::vector<std::string> lines;	// what the server said
	std::map<pid_t, int> answers;	// SIGUSR1 sent, by PID
	std::vector<pid_t> told;	// SIGUSR2 sent
	std::vector<pending_bit> pending;	// bits waiting in the kernel
	int cpu_looks = 0;
	int publishes = 0;

private:
	const world around = {kernel, *this, *this};
	decisions alone;
};

// Every pidfd the rules followed is held by the record or was released.
int pidfds_held(const t_message &m)
{
	return is_open(m) + m.waiting.size() + m.doubtful.size() + m.refused.size();
}

// ---- One row each of the table of events in doc/design.md ---------------

struct event_row {
	const char *name;
	std::function<void(fake_loop &)> scene;
	std::function<const decisions &(fake_loop &)> event;
	std::string decided;
	std::string after;
};

class event_table : public testing::TestWithParam<event_row> {};

TEST_P(event_table, decides_by_the_state)
{
	fake_loop loop;

	GetParam().scene(loop);
	const decisions &todo = GetParam().event(loop);
	EXPECT_EQ(shown(todo), GetParam().decided);
	EXPECT_EQ(state(loop.m), GetParam().after);
}

// 'H' is 1001000: six of its bits are 100100.
void six_bits_of_H(fake_loop &loop, pid_t pid)
{
	for (int bit : {1, 0, 0, 1, 0, 0})
		loop.bit(pid, bit);
}

// Sender 10 has sent "H" and the first bits of the next character; 20
// waits.
void queued(fake_loop &loop)
{
	loop.send(10, "H");
	loop.bit(10, 1);
	loop.bit(20, 1);
}

const decisions &now_bit_from_sender(fake_loop &loop, int bit)
{
	return loop.decide_alone({happened::bit, loop.m.sender.pid, bit, nobody, 0});
}

const decisions &now_bit_from_other(fake_loop &loop, pid_t pid, int bit)
{
	return loop.decide_alone({happened::again, pid, bit, nobody, 0});
}

const decisions &now_answer_sent(fake_loop &loop, int err)
{
	return loop.decide_alone({happened::answered, 0, 0, loop.m.sender, err});
}

// Its write took us.
const decisions &now_character_written(fake_loop &loop, char c, int err, long us)
{
	loop.now_us += us;
	return loop.decide_alone({happened::written, 0, static_cast<unsigned char>(c), nobody, err});
}

const decisions &now(fake_loop &loop, happened what)
{
	return loop.decide_alone({what, 0, 0, nobody, 0});
}

const event_row event_rows[] = {
	{"sender_bit_of_the_first_six_is_answered_then_taken",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.bit(10, 1); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_sender(loop, 0); },
	 "answer 10", "open 10, 1 bits"},
	{"sender_bit_seventh_writes_the_character",
	 [](fake_loop &loop) { six_bits_of_H(loop, 10); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_sender(loop, 0); },
	 "write 72", "open 10, 0 bits"},
	{"sender_bit_seventh_from_a_sender_gone_is_another_senders",
	 [](fake_loop &loop) { six_bits_of_H(loop, 10); loop.kernel.reuse(10); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_sender(loop, 0); },
	 "say 10, close, release 10, again 10 bit 0", "idle"},
	{"sender_bit_while_its_answer_is_owed_is_dropped",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.m.owed = t_answering::character; },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_sender(loop, 1); },
	 "", "open 10, 0 bits"},
	{"answer_sent_takes_the_bit",
	 [](fake_loop &loop) { loop.bit(10, 1); loop.bit(10, 0); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.answering = t_answering::bit;
		 loop.m.answered_bit = 1;
		 return now_answer_sent(loop, 0);
	 },
	 "", "open 10, 3 bits"},
	{"answer_sent_after_the_zero_character_ends_the_message",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.bit(20, 1); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.answering = t_answering::last_character;
		 return now_answer_sent(loop, 0);
	 },
	 "close, release 10", "idle; waiting 20"},
	{"answer_not_sent_to_a_sender_gone_makes_its_bit_another_senders",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.bit(10, 1); loop.kernel.reuse(10); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.answering = t_answering::bit;
		 loop.m.answered_bit = 0;
		 return now_answer_sent(loop, ESRCH);
	 },
	 "say 10, end_cut_record, close, release 10, again 10 bit 0", "idle"},
	{"answer_not_sent_for_another_reason_refuses_the_sender",
	 [](fake_loop &loop) { loop.bit(10, 1); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.answering = t_answering::bit;
		 return now_answer_sent(loop, EPERM);
	 },
	 "say 10, close, refuse 10 told", "idle; refused 10"},
	{"character_written_is_answered",
	 [](fake_loop &loop) { loop.bit(10, 1); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.write_began = at(loop.now_us);
		 return now_character_written(loop, 'H', 0, 100);
	 },
	 "answer 10", "open 10, 1 bits"},
	{"character_written_slowly_takes_the_pending_bits_first",
	 [](fake_loop &loop) { loop.bit(10, 1); },
	 [](fake_loop &loop) -> const decisions & {
		 loop.m.write_began = at(loop.now_us);
		 return now_character_written(loop, 'H', 0, 2 * ms);
	 },
	 "take_pending", "open 10, 1 bits"},
	{"character_not_written_refuses_the_sender",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.bit(20, 0); },
	 [](fake_loop &loop) -> const decisions & { return now_character_written(loop, 'i', EFBIG, 0); },
	 "say 10, end_cut_record, close, refuse 10 told", "idle; waiting 20; refused 10"},
	{"pending_taken_answers_the_seventh_bit",
	 [](fake_loop &loop) { loop.bit(10, 1); loop.m.owed = t_answering::character; },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::pending_taken); },
	 "answer 10", "open 10, 1 bits"},
	{"other_bit_when_idle_opens_a_message",
	 [](fake_loop &) {},
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 10, 1); },
	 "follow_cpu 10, answer 10", "open 10, 0 bits"},
	{"other_bit_while_open_waits",
	 [](fake_loop &loop) { loop.bit(10, 1); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 20, 1); },
	 "publish", "open 10, 1 bits; waiting 20"},
	{"other_bit_from_a_refused_sender_is_dropped",
	 [](fake_loop &loop) { loop.kernel.at_pid(10).answer_err = EPERM; loop.bit(10, 1); loop.bit(30, 1); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 10, 1); },
	 "", "open 30, 1 bits; refused 10"},
	{"other_bit_again_from_a_waiting_pid_replaces_the_held_one",
	 [](fake_loop &loop) { queued(loop); loop.bit(21, 0); },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 20, 0); },
	 "release 20, publish", "open 10, 1 bits; waiting 21 20"},
	{"other_bit_with_the_other_kind_pending_refuses_its_sender",
	 [](fake_loop &loop) { loop.bit(10, 1); loop.kernel.at_pid(20).two_bits = true; },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 20, 1); },
	 "say 20, refuse 20 told", "open 10, 1 bits; refused 20"},
	{"other_bit_from_a_sender_that_only_blocks_sigusr1_is_in_doubt",
	 [](fake_loop &loop) { loop.kernel.at_pid(30).answers = {seen_as::blocks, 0, 0}; },
	 [](fake_loop &loop) -> const decisions & { return now_bit_from_other(loop, 30, 1); },
	 "publish", "idle; doubt 30"},
	{"tick_closes_the_message_of_a_sender_gone",
	 [](fake_loop &loop) { loop.send(10, "H"); loop.kernel.at_pid(10).exited = true; },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::tick); },
	 "say 10, end_cut_record, close, release 10", "idle"},
	{"tick_refuses_a_sender_silent_past_the_bound_while_others_wait",
	 [](fake_loop &loop) { queued(loop); loop.now_us += silence_seconds * second; },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::tick); },
	 "say 10, end_cut_record, close, refuse 10 told", "idle; waiting 20; refused 10"},
	{"tick_forgets_the_exited",
	 [](fake_loop &loop) { queued(loop); loop.kernel.at_pid(20).exited = true; },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::tick); },
	 "release 20, publish", "open 10, 1 bits"},
	{"tick_looks_again_at_the_doubtful",
	 [](fake_loop &loop) {
		 loop.kernel.at_pid(30).answers = {seen_as::blocks, 0, 0};
		 loop.bit(30, 1);
		 loop.kernel.at_pid(30).answers = {seen_as::takes, 0, 0};
	 },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::tick); },
	 "publish, follow_cpu 30, answer 30", "open 30, 0 bits"},
	{"turn_free_goes_to_the_first_waiter_alive",
	 [](fake_loop &loop) {
		 queued(loop);
		 loop.bit(21, 0);
		 loop.kernel.at_pid(20).exited = true;
		 loop.kernel.at_pid(10).exited = true;
		 loop.m.sender = nobody;	// closed, the turn not yet passed on
	 },
	 [](fake_loop &loop) -> const decisions & { return now(loop, happened::turn_free); },
	 "publish, release 20, follow_cpu 21, answer 21", "open 21, 0 bits"},
};

INSTANTIATE_TEST_SUITE_P(turns, event_table, testing::ValuesIn(event_rows), vx_test::case_name{});

// ---- Whole messages ----------------------------------------------------------

TEST(turns, a_message_is_written_and_every_bit_answered)
{
	fake_loop loop;

	loop.send(10, "Hi", true);
	EXPECT_EQ(loop.output, std::string("Hi\0", 3));
	EXPECT_EQ(loop.answers[10], 21);
	EXPECT_EQ(state(loop.m), "idle");
	EXPECT_TRUE(loop.lines.empty());
	EXPECT_EQ(loop.kernel.open_pidfds, 0);
}

TEST(turns, waiters_follow_in_arrival_order_and_one_that_exited_is_passed)
{
	fake_loop loop;

	loop.send(10, "a");
	loop.bit(20, 0);	// '0' is 0110000
	loop.bit(21, 0);
	loop.bit(22, 1);	// 'z' is 1111010
	loop.kernel.at_pid(21).exited = true;
	EXPECT_EQ(loop.answers[20], 0) << "a waiter was answered while another had the turn";
	loop.send_char(10, '\0');
	EXPECT_EQ(state(loop.m), "open 20, 1 bits; waiting 21 22");
	for (int bit : {1, 1, 0, 0, 0, 0})
		loop.bit(20, bit);
	loop.send_char(20, '\0');
	for (int bit : {1, 1, 1, 0, 1, 0})
		loop.bit(22, bit);
	loop.send_char(22, '\0');
	EXPECT_EQ(loop.output, std::string("a\0" "0\0" "z\0", 6));
	EXPECT_EQ(state(loop.m), "idle");
	EXPECT_EQ(loop.kernel.open_pidfds, 0);
}

TEST(turns, a_waiting_room_that_is_full_drops_the_bit_unanswered)
{
	fake_loop loop;

	loop.bit(10, 1);
	for (pid_t pid = 100; pid < 100 + waiting_room; pid++)
		loop.bit(pid, 1);
	loop.bit(999, 1);
	EXPECT_EQ(loop.m.waiting.size(), waiting_room);
	EXPECT_EQ(loop.m.waiting.find(999), nullptr);
	EXPECT_EQ(loop.answers[999], 0);
	EXPECT_EQ(loop.kernel.open_pidfds, pidfds_held(loop.m));
}

// A sender that waits for its answers sends no second bit before its first
// is answered: the held one was left by an earlier process with its PID.
TEST(turns, a_second_bit_from_a_waiting_pid_replaces_the_held_one)
{
	fake_loop loop;

	loop.send(10, "a");
	loop.bit(20, 1);	// a leftover, held for 20
	loop.bit(20, 0);	// '0', from 20 itself
	EXPECT_EQ(state(loop.m), "open 10, 0 bits; waiting 20");
	loop.send_char(10, '\0');
	for (int bit : {1, 1, 0, 0, 0, 0})
		loop.bit(20, bit);
	loop.send_char(20, '\0');
	EXPECT_EQ(loop.output, std::string("a\0" "0\0", 4));
	EXPECT_EQ(loop.kernel.open_pidfds, 0);
}

// A bit of the other kind found pending while a new sender is asked about
// is another sender's: decided after that one, as whose it is says, the
// open message's sender's included.
TEST(turns, a_bit_of_the_other_kind_found_pending_is_decided_as_its_senders)
{
	fake_loop loop;

	loop.kernel.other_pending = {10, 0};
	loop.bit(20, 1);
	EXPECT_EQ(state(loop.m), "open 20, 1 bits; waiting 10");
	loop.kernel.other_pending = {20, 1};
	loop.bit(30, 0);
	EXPECT_EQ(state(loop.m), "open 20, 2 bits; waiting 10 30");
	EXPECT_EQ(loop.answers[20], 2);
	EXPECT_EQ(loop.kernel.open_pidfds, pidfds_held(loop.m));
}

// ---- The silence bound -------------------------------------------------------

struct silence_row {
	const char *name;
	int bound;		// seconds: the server's -s
	long silent_us;		// how long the sender has been silent at the tick
	bool others_wait;
	bool closed;
};

class silence : public testing::TestWithParam<silence_row> {};

TEST_P(silence, closes_only_a_message_whose_sender_is_silent_past_the_bound_while_others_wait)
{
	const silence_row &row = GetParam();
	fake_loop loop;

	loop.m.silence_seconds = row.bound;
	loop.send(10, "S");
	if (row.others_wait)
		loop.bit(20, 1);
	loop.now_us += row.silent_us;
	loop.tick();
	EXPECT_EQ(is_from_sender(loop.m, 10), !row.closed);
	EXPECT_EQ(is_from_sender(loop.m, 20), row.closed);
	EXPECT_EQ(loop.told, row.closed ? std::vector<pid_t>{10} : std::vector<pid_t>{});
	EXPECT_EQ(loop.lines, row.closed ? std::vector<std::string>{"cut 10 after 1: sender silent while others "
								    "waited; refused"}
					 : std::vector<std::string>{});
	EXPECT_EQ(loop.output, row.closed ? "S|" : "S");
}

const silence_row silence_rows[] = {
	{"just_short_of_the_default_bound", silence_seconds, silence_seconds * second - 1, true, false},
	{"at_the_default_bound", silence_seconds, silence_seconds * second, true, true},
	{"just_short_of_a_bound_of_one_second", 1, second - 1, true, false},
	{"at_a_bound_of_one_second", 1, second, true, true},
	{"past_the_bound_with_nobody_waiting", 1, 100 * second, false, false},
};

INSTANTIATE_TEST_SUITE_P(turns, silence, testing::ValuesIn(silence_rows), vx_test::case_name{});

// The silence counts from when the sender could go on: a write that waited
// on a slow reader for longer than the bound makes no sender silent.
TEST(turns, a_write_held_up_past_the_bound_makes_no_sender_silent)
{
	fake_loop loop;

	loop.m.silence_seconds = 1;
	loop.send(10, "a");
	loop.bit(20, 1);
	loop.write_us = 5 * second;
	loop.send_char(10, 'b');
	loop.write_us = 5;
	loop.wait(second / 2);
	EXPECT_EQ(state(loop.m), "open 10, 0 bits; waiting 20");
	loop.send(10, "c", true);
	EXPECT_EQ(loop.output, std::string("abc\0", 4));
	EXPECT_EQ(state(loop.m), "open 20, 1 bits");
}

// With the refused list full a silent sender could not be kept from going
// on: it keeps its turn until there is room on the list again.
TEST(turns, a_silent_sender_keeps_its_turn_while_the_refused_list_is_full)
{
	fake_loop loop;

	for (pid_t pid = 100; pid < 100 + refused_room; pid++) {
		loop.kernel.at_pid(pid).two_bits = true;
		loop.bit(pid, 1);
	}
	ASSERT_TRUE(loop.m.refused.full());
	loop.send(10, "S");
	loop.bit(20, 1);
	loop.now_us += 60 * second;
	loop.tick();
	EXPECT_TRUE(is_from_sender(loop.m, 10));
	loop.kernel.at_pid(100).exited = true;
	loop.tick();
	EXPECT_TRUE(is_from_sender(loop.m, 20));
	EXPECT_NE(loop.m.refused.find(10), nullptr);
}

// ---- Doubt -------------------------------------------------------------------

struct doubt_row {
	const char *name;
	std::vector<seen_as> looks;	// at the bit, then at each tick
	int ticks;			// until the bit is answered, or -1: dropped
};

class doubt : public testing::TestWithParam<doubt_row> {};

TEST_P(doubt, holds_a_new_sender_until_it_takes_the_answer_or_its_looks_run_out)
{
	const doubt_row &row = GetParam();
	fake_loop loop;
	fake_process &sender = loop.kernel.at_pid(30);
	int answered_at = -1;

	for (size_t look = 0; look < row.looks.size(); look++) {
		sender.answers = {row.looks[look], 0, 0};
		if (look == 0)
			loop.bit(30, 1);
		else
			loop.wait(second);
		if (answered_at < 0 && loop.answers[30])
			answered_at = static_cast<int>(look);
	}
	EXPECT_EQ(answered_at, row.ticks);
	EXPECT_EQ(is_from_sender(loop.m, 30), row.ticks >= 0);
	EXPECT_EQ(loop.kernel.open_pidfds, pidfds_held(loop.m));
}

const doubt_row doubt_rows[] = {
	{"catching_sigusr1_is_answered_at_once", {seen_as::takes}, 0},
	{"reading_it_from_a_signalfd_is_answered_at_once", {seen_as::reads}, 0},
	// A shell that sends the server a bit by hand would die of the answer.
	{"catching_nearly_every_signal_is_dropped_at_once",
	 {seen_as::catches_all, seen_as::takes}, -1},
	{"asleep_in_sigwait_unseen_at_every_look_is_dropped",
	 {seen_as::waits_unseen, seen_as::waits_unseen, seen_as::waits_unseen, seen_as::takes}, -1},
	{"our_client_is_answered_at_once", {seen_as::our_client}, 0},
	{"blocking_then_waiting_is_answered_at_the_first_tick",
	 {seen_as::blocks, seen_as::takes}, 1},
	{"blocking_at_the_first_tick_then_waiting_is_answered_at_the_second",
	 {seen_as::blocks, seen_as::blocks, seen_as::takes}, 2},
	{"blocking_at_every_look_is_dropped",
	 {seen_as::blocks, seen_as::blocks, seen_as::blocks, seen_as::takes}, -1},
	{"that_would_die_of_it_is_dropped",
	 {seen_as::dies, seen_as::dies, seen_as::dies, seen_as::takes}, -1},
	{"ignoring_it_is_dropped_at_once", {seen_as::ignores, seen_as::takes}, -1},
	{"gone_is_dropped_at_once", {seen_as::gone, seen_as::takes}, -1},
	{"that_proc_cannot_judge_then_can_is_answered_at_the_first_tick",
	 {seen_as::cannot_tell, seen_as::takes}, 1},
	{"that_proc_cannot_judge_at_any_look_is_dropped",
	 {seen_as::cannot_tell, seen_as::cannot_tell, seen_as::cannot_tell, seen_as::takes}, -1},
};

INSTANTIATE_TEST_SUITE_P(turns, doubt, testing::ValuesIn(doubt_rows), vx_test::case_name{});

// A second bit from a PID in doubt was sent by whoever holds it now.
TEST(turns, a_second_bit_from_a_pid_in_doubt_drops_the_held_one)
{
	fake_loop loop;

	loop.kernel.at_pid(30).answers = {seen_as::blocks, 0, 0};
	loop.bit(30, 1);
	loop.kernel.reuse(30);
	loop.bit(30, 0);
	EXPECT_EQ(state(loop.m), "open 30, 1 bits");
	EXPECT_EQ(loop.m.character, 0) << "the leftover 1 was taken";
	EXPECT_EQ(loop.kernel.open_pidfds, 1);
}

// ---- Cannot tell -------------------------------------------------------------

// Where /proc cannot say how a sender takes SIGUSR1, the server does not
// answer on a guess: it holds the bit in doubt, and drops it, said once,
// when it still cannot tell at the last look.
TEST(turns, a_sender_that_proc_cannot_judge_is_held_in_doubt_then_dropped)
{
	fake_loop loop;

	loop.kernel.at_pid(30).answers = {seen_as::cannot_tell, EMFILE, 0};
	loop.bit(30, 1);
	EXPECT_EQ(state(loop.m), "idle; doubt 30");
	loop.wait(second);
	EXPECT_EQ(state(loop.m), "idle; doubt 30");
	loop.wait(second);
	EXPECT_EQ(state(loop.m), "idle");
	EXPECT_EQ(loop.answers[30], 0);
	EXPECT_EQ(loop.lines, std::vector<std::string>{"dropped 30: Too many open files"});
	EXPECT_EQ(loop.kernel.open_pidfds, 0);
}

TEST(turns, a_sender_that_cannot_be_judged_with_the_doubt_room_full_is_dropped_and_said)
{
	fake_loop loop;

	for (pid_t pid = 100; pid < 100 + doubt_room; pid++) {
		loop.kernel.at_pid(pid).answers = {seen_as::blocks, 0, 0};
		loop.bit(pid, 1);
	}
	loop.kernel.at_pid(30).answers = {seen_as::cannot_tell, ENOMEM, 0};
	loop.bit(30, 1);
	EXPECT_EQ(loop.m.doubtful.find(30), nullptr);
	EXPECT_EQ(loop.lines, std::vector<std::string>{"dropped 30: Cannot allocate memory"});
}

// ---- A sender gone in the middle of a character ----------------------------

TEST(turns, a_bit_from_the_pid_of_a_sender_gone_mid_character_is_the_new_holders)
{
	fake_loop loop;

	loop.send(10, "ab");
	loop.bit(10, 1);
	loop.bit(10, 1);
	loop.kernel.reuse(10);
	loop.bit(10, 0);	// the new holder's first bit: '0'
	EXPECT_EQ(loop.output, "ab|");
	EXPECT_EQ(loop.lines, std::vector<std::string>{"cut 10 after 2: sender gone"});
	EXPECT_EQ(state(loop.m), "open 10, 1 bits");
	for (int bit : {1, 1, 0, 0, 0, 0})
		loop.bit(10, bit);
	loop.send_char(10, '\0');
	EXPECT_EQ(loop.output, std::string("ab|0\0", 5));
}

TEST(turns, a_seventh_bit_from_the_pid_of_a_sender_gone_is_not_written)
{
	fake_loop loop;

	loop.send(10, "a");
	six_bits_of_H(loop, 10);
	loop.kernel.reuse(10).answers = {seen_as::dies, 0, 0};
	loop.bit(10, 0);
	EXPECT_EQ(loop.output, "a|");
	EXPECT_EQ(state(loop.m), "idle; doubt 10") << "the new holder would die of an answer";
}

// A waiter's bit comes in while the open message's sender has died: it
// would hold the turn until the next tick.
TEST(turns, a_new_waiter_finds_the_sender_gone_and_takes_the_turn)
{
	fake_loop loop;

	loop.send(10, "a");
	loop.kernel.at_pid(10).exited = true;
	loop.bit(20, 1);
	EXPECT_EQ(state(loop.m), "open 20, 1 bits");
	EXPECT_EQ(loop.output, "a|");
}

// ---- The output and the answers ----------------------------------------------

// After a write that held the server up, each bit that came meanwhile is
// taken before the answer, so that the sender's next bit cannot merge with
// one of its kind; one from the sender's own PID is none of its bits.
TEST(turns, bits_pending_after_a_slow_write_are_taken_before_the_answer)
{
	fake_loop loop;

	loop.send(10, "a");
	loop.pending = {{20, 1}, {10, 0}};
	loop.write_us = 2 * ms;
	int answers = loop.answers[10];
	for (int bit : {1, 1, 0, 0, 0, 1, 0})	// 'b'
		loop.bit(10, bit);
	EXPECT_EQ(loop.answers[10], answers + 7);
	EXPECT_EQ(state(loop.m), "open 10, 0 bits; waiting 20");
	EXPECT_EQ(loop.output, "ab");
}

TEST(turns, a_character_that_cannot_be_written_is_not_answered_and_refuses_its_sender)
{
	fake_loop loop;

	loop.send(10, "a");
	loop.kernel.at_pid(10).refusal = seen_as::dies;
	loop.write_err = ENOSPC;
	loop.send_char(10, 'b');
	EXPECT_EQ(loop.answers[10], 13);
	EXPECT_EQ(loop.output, "a|");
	EXPECT_EQ(state(loop.m), "idle; refused 10");
	EXPECT_TRUE(loop.told.empty()) << "told with a SIGUSR2 that would kill it";
	EXPECT_EQ(loop.lines, std::vector<std::string>{"cut 10 after 1: output failed; refused"});
}

TEST(turns, a_sender_that_may_not_be_answered_is_refused_and_the_reason_named)
{
	fake_loop loop;

	loop.kernel.at_pid(10).answer_err = EPERM;
	loop.bit(10, 1);
	EXPECT_EQ(state(loop.m), "idle; refused 10");
	EXPECT_EQ(loop.lines, std::vector<std::string>{"cut 10 after 0: sender cannot be answered: "
						       "Operation not permitted; refused"});
}

// ---- Following a sender ------------------------------------------------------

TEST(turns, a_sender_that_cannot_be_followed_is_said_once_until_one_can)
{
	fake_loop loop;

	loop.kernel.cannot_follow = EMFILE;
	loop.bit(10, 1);
	loop.bit(11, 1);
	EXPECT_EQ(state(loop.m), "idle");
	EXPECT_EQ(loop.lines, std::vector<std::string>{"cannot follow 10: Too many open files"});
	loop.kernel.cannot_follow = 0;
	loop.bit(12, 1);
	loop.kernel.cannot_follow = EMFILE;
	loop.bit(13, 1);
	EXPECT_EQ(loop.lines.size(), 2u);
}

// Looking where the sender runs costs a system call: it is asked at the
// opening, and again only when a character took markedly longer than the
// message's fastest, as when the sender has moved to another CPU.
TEST(turns, where_the_sender_runs_is_looked_at_only_when_its_characters_slow_down)
{
	fake_loop loop;

	loop.send(10, std::string(50, 'x'));
	EXPECT_EQ(loop.cpu_looks, 1);
	loop.bit_us = 80;
	loop.send(10, "y");
	EXPECT_EQ(loop.cpu_looks, 2);
	loop.send(10, std::string(50, 'x'));
	EXPECT_EQ(loop.cpu_looks, 2) << "looked again at every slow character";
	loop.bit_us = 10;
	loop.send(10, std::string(50, 'x'));
	EXPECT_EQ(loop.cpu_looks, 2);
}

// ---- Who holds a bit ---------------------------------------------------------

TEST(turns, the_held_senders_are_published_whenever_they_change)
{
	fake_loop loop;
	pid_t pids[4];

	loop.send(10, "a");
	EXPECT_EQ(loop.publishes, 0) << "the message's own bits changed who is held";
	loop.bit(20, 1);
	loop.kernel.at_pid(30).answers = {seen_as::blocks, 0, 0};
	loop.bit(30, 1);
	EXPECT_EQ(loop.publishes, 2);
	ASSERT_EQ(held_pids(loop.m, pids, 4), 2);
	EXPECT_EQ(pids[0], 20);
	EXPECT_EQ(pids[1], 30);
	loop.send_char(10, '\0');
	EXPECT_EQ(loop.publishes, 3);
	EXPECT_EQ(held_pids(loop.m, pids, 4), 1);
}

// ---- Escapes -----------------------------------------------------------------

// Our client's message is decoded; the same characters from a peer, which
// holds no mark, are written as they came.
TEST(turns, escapes_are_decoded_only_from_a_sender_that_holds_the_mark)
{
	const std::string wire = "h\x10\x44llo \x10\x7f\x10", sent = "h\xc3llo \x10";
	fake_loop loop;

	loop.kernel.at_pid(10).holds_mark = true;
	loop.send(10, wire, true);
	loop.send(20, wire, true);
	EXPECT_EQ(loop.output, sent + '\0' + wire + '\0');
	EXPECT_EQ(loop.answers[10], static_cast<int>(7 * (wire.size() + 1)));
	EXPECT_EQ(loop.answers[20], loop.answers[10]);
	EXPECT_EQ(state(loop.m), "idle");
}

// An escape cut by the message's end writes nothing of itself, and the
// next message begins outside any escape.
TEST(turns, an_escape_cut_by_the_end_writes_nothing_of_itself)
{
	fake_loop loop;

	loop.kernel.at_pid(10).holds_mark = true;
	loop.send(10, "a\x10\x7f", true);
	loop.send(10, "b\x10");
	loop.kernel.at_pid(10).exited = true;
	loop.tick();
	loop.kernel.reuse(10).holds_mark = true;
	loop.send(10, "c", true);
	EXPECT_EQ(loop.output, std::string("a\0" "b|" "c\0", 6));
}

// ---- Each end said, under -v -------------------------------------------------

TEST(turns, under_verbose_each_end_is_said_once_whole_or_cut)
{
	fake_loop loop;

	loop.m.verbose = true;
	loop.m.silence_seconds = 1;
	loop.send(10, "Hi", true);
	loop.send(11, "abc");
	loop.bit(20, 1);	// 20 waits while 11 goes silent
	loop.now_us += second;
	loop.tick();
	for (int bit : {0, 0, 0, 0, 0, 1})	// 'A' is 1000001, its first 1 held
		loop.bit(20, bit);
	loop.send_char(20, '\0');
	EXPECT_EQ(loop.lines, (std::vector<std::string>{
				      "ended 10: 2, whole",
				      "ended 11: 3, sender silent while others waited; refused",
				      "ended 20: 1, whole"}));
	EXPECT_EQ(loop.output, std::string("Hi\0" "abc|" "A\0", 9));
}

// What is said counts characters, not bytes: our client's "h\xc3\xa9" is
// three bytes and two characters.
TEST(turns, counts_a_character_of_several_bytes_once)
{
	fake_loop loop;
	std::string wire;

	loop.m.verbose = true;
	loop.kernel.at_pid(10).holds_mark = true;
	for (unsigned char c : std::string("h\xc3\xa9")) {
		char escaped[8];
		wire.append(escaped, escape_byte(c, escaped));
	}
	loop.send(10, wire, true);
	EXPECT_EQ(loop.output, std::string("h\xc3\xa9\0", 4));
	EXPECT_EQ(loop.lines, std::vector<std::string>{"ended 10: 2, whole"});
}

// A sender gone mid-message: one line, the -v one, for its cut.
TEST(turns, under_verbose_a_sender_gone_is_said_once)
{
	fake_loop loop;

	loop.m.verbose = true;
	loop.send(10, "ab");
	loop.kernel.at_pid(10).exited = true;
	loop.tick();
	EXPECT_EQ(loop.lines, std::vector<std::string>{"ended 10: 2, sender gone"});
}

} // namespace
