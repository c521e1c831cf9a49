// A message's exchange on one CPU: the server moves to the CPU of a sender
// bound to one, returns to its own affinity at every end of a message, and
// every message arrives whole, with the same trace, whether the affinity
// calls work or fail.  How fast is the benchmark's business.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "placement.h"
#include "proc_status.h"
#include "records.h"
#include "server_process.h"

namespace {

using vx_test::PrintTo;

// Printable, and told apart by its first character.
std::string text_of(char tag, size_t size)
{
	std::string text(1, tag);

	for (size_t i = 1; i < size; i++)
		text += static_cast<char>(' ' + (i * 31 + static_cast<size_t>(tag)) % 95);
	return text;
}

// What the client traces for a non-empty text: every bit's mask in base
// two and in decimal, the character's index and the rest of the text; the
// terminator's seven bits all with mask 64.
std::string trace_of(const std::string &text)
{
	std::string trace;

	for (size_t index = 0; index <= text.size(); index++)
		for (int bit = 0; bit < 7; bit++) {
			int mask = index == text.size() ? 64 : 64 >> bit;
			std::string binary;
			for (int m = mask; m > 0; m >>= 1)
				binary.insert(binary.begin(), m == 1 ? '1' : '0');
			trace += binary + " (" + std::to_string(mask) + ") - [" + std::to_string(index) +
				 "] " + text.substr(index) + "\n";
		}
	return trace;
}

// Where a side of a test is bound: by its starter, not by itself.
enum class bound { nowhere, first_cpu, last_cpu };

int cpu_for(bound where)
{
	std::vector<int> cpus = allowed_cpus();

	if (where == bound::nowhere || cpus.empty())
		return -1;
	return where == bound::first_cpu ? cpus.front() : cpus.back();
}

// Clients bound to CPUs of their own, as far as there are CPUs, and one
// left to choose for itself.
std::vector<int> client_cpus()
{
	std::vector<int> cpus = allowed_cpus();

	cpus.resize(std::min<size_t>(cpus.size(), 3));
	cpus.push_back(-1);
	return cpus;
}

std::unique_ptr<child_process> start_client(const placement &where, const std::vector<std::string> &args,
					    output out = output::null)
{
	std::vector<std::string> argv = {VX_CLIENT_PATH};

	argv.insert(argv.end(), args.begin(), args.end());
	return std::make_unique<child_process>(placed(where, argv), out, isolation::own_session);
}

// Its affinity has come back to before: the message's end has been taken.
bool back_to(const server_process &server, const std::vector<int> &before)
{
	return eventually([&] { return affinity_of(server.pid()) == before; });
}

// How a message ends while the server sits on its sender's CPU.
enum class ending { finished, sender_gone, unwritable };

struct ending_case {
	const char *name;
	ending how;
};

class server_on_a_senders_cpu : public testing::TestWithParam<ending_case> {};

TEST_P(server_on_a_senders_cpu, returns_to_its_own_affinity_when_the_message_ends)
{
	const ending_case &c = GetParam();
	int cpu = cpu_for(bound::last_cpu);
	if (allowed_cpus().size() < 2)
		GTEST_SKIP() << "one CPU: the server has nowhere to move";
	std::unique_ptr<server_process> started = c.how == ending::unwritable
							  ? std::make_unique<server_process>(filling_output{0})
							  : std::make_unique<server_process>();
	server_process &server = *started;
	std::vector<int> before = affinity_of(server.pid());
	forked sender([&](forked &self) {
		if (!place({cpu}))
			return false;
		bit_sender bits(server.pid());
		for (int bit : {1, 0, 0, 1, 0, 0})	// 'H' but for its last bit
			if (!bits.send_bit(bit))
				return false;
		self.tell();
		if (!self.hear())
			return false;
		switch (c.how) {
		case ending::finished:
			return bits.send_bit(0) && bits.send_text(std::string("i") + '\0');
		case ending::sender_gone:
			return true;
		case ending::unwritable:
			// Once the server has said that the message is cut, no
			// answer comes: one would have by then.
			if (!bits.post(0))
				return false;
			self.tell();
			return self.hear() && !bits.await(300ms);
		}
		return false;
	});

	ASSERT_TRUE(sender.hear());
	EXPECT_EQ(affinity_of(server.pid()), std::vector<int>{cpu}) << "the server stayed where it was";
	sender.tell();
	if (c.how == ending::unwritable) {
		ASSERT_TRUE(sender.hear());
		std::string said = server.errors("output failed; sender refused\n");
		EXPECT_NE(said.find("output failed"), std::string::npos) << said;
		sender.tell();
	}
	EXPECT_EQ(sender.finish(), 0);
	EXPECT_TRUE(back_to(server, before));
	if (c.how == ending::finished) {
		EXPECT_EQ(server.output(3), std::string("Hi\0", 3));
	}
}

INSTANTIATE_TEST_SUITE_P(server, server_on_a_senders_cpu,
			 testing::Values(ending_case{"finished", ending::finished},
					 ending_case{"sender_gone", ending::sender_gone},
					 ending_case{"unwritable", ending::unwritable}),
			 vx_test::case_name{});

// Each side's placement and whether its affinity calls work.
struct calls_case {
	const char *name;
	affinity_calls server_calls;
	affinity_calls client_calls;
	bound server_bound = bound::nowhere;
	bound client_bound = bound::nowhere;
};

class whatever_the_affinity_calls_do : public testing::TestWithParam<calls_case> {};

TEST_P(whatever_the_affinity_calls_do, a_message_arrives_whole_with_its_trace)
{
	const calls_case &c = GetParam();
	// Long enough for the client to try both ways more than once.
	std::string text = text_of('T', 120);
	server_process server(nullptr, {cpu_for(c.server_bound), c.server_calls});
	std::vector<int> before = affinity_of(server.pid());

	exit_report r = start_client({cpu_for(c.client_bound), c.client_calls},
				     {std::to_string(server.pid()), text}, output::piped)->finish();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, trace_of(text));
	EXPECT_EQ(server.output(text.size() + 1), text + '\0');
	EXPECT_TRUE(back_to(server, before));
}

constexpr affinity_calls work = affinity_calls::work;
constexpr affinity_calls set_fails = affinity_calls::set_fails;
constexpr affinity_calls all_fail = affinity_calls::all_fail;

INSTANTIATE_TEST_SUITE_P(
	server, whatever_the_affinity_calls_do,
	testing::Values(calls_case{"all_work", work, work},
			calls_case{"server_cannot_move", set_fails, work},
			calls_case{"server_cannot_read_affinities", all_fail, work},
			calls_case{"client_cannot_keep_to_a_cpu", work, set_fails},
			calls_case{"client_cannot_read_its_affinity", work, all_fail},
			calls_case{"none_works", all_fail, all_fail},
			calls_case{"client_bound_by_its_starter", work, work, bound::nowhere, bound::last_cpu},
			// The server stays where its starter bound it.
			calls_case{"server_bound_elsewhere", work, work, bound::first_cpu, bound::last_cpu}),
	vx_test::case_name{});

class clients_bound_to_different_cpus : public testing::Test {
protected:
	std::unique_ptr<child_process> start(int cpu, const std::string &text)
	{
		return start_client({cpu}, {"-q", std::to_string(server.pid()), text});
	}

	server_process server;
	std::vector<int> before = affinity_of(server.pid());
};

TEST_F(clients_bound_to_different_cpus, one_after_another_are_delivered_whole)
{
	std::vector<int> cpus = client_cpus();
	std::string expected;

	for (size_t i = 0; i < cpus.size(); i++) {
		std::string text = text_of(static_cast<char>('a' + i), 500);
		exit_report r = start(cpus[i], text)->finish();
		ASSERT_EQ(r.status, 0) << r.err;
		expected += text + '\0';
		EXPECT_EQ(server.output(expected.size()), expected);
	}
	EXPECT_TRUE(back_to(server, before));
}

// Clients of one user take turns among themselves before they send, so
// that no two first bits meet at the server: the server moves from one
// bound client's CPU to the next.
TEST_F(clients_bound_to_different_cpus, started_together_are_delivered_whole)
{
	std::vector<int> cpus = client_cpus();
	std::vector<std::string> texts;
	std::vector<std::unique_ptr<child_process>> clients;

	for (size_t i = 0; i < 2 * cpus.size(); i++) {
		texts.push_back(text_of(static_cast<char>('A' + i), 300));
		clients.push_back(start(cpus[i % cpus.size()], texts.back()));
	}
	for (auto &client : clients) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	ASSERT_TRUE(server.wait_idle());
	std::vector<std::string> got = split_records(server.output());
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, texts);
	EXPECT_TRUE(back_to(server, before));
}

} // namespace
