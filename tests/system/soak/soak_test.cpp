// The real server and real client processes under sustained and hostile
// use: many messages back to back, clients killed mid-character, and a
// flood of bits from several processes at once.  Each run draws new random
// messages; the seed is printed so that a failure can be replayed with
// VX_SOAK_SEED.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "forked.h"
#include "server_process.h"

namespace {

std::mt19937 &random_source()
{
	static std::mt19937 source = [] {
		const char *given = std::getenv("VX_SOAK_SEED");
		unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
				      : std::random_device{}();
		std::printf("VX_SOAK_SEED=%u\n", seed);
		return std::mt19937(seed);
	}();
	return source;
}

int random_between(int low, int high)
{
	return std::uniform_int_distribution<int>(low, high)(random_source());
}

std::string random_message(int max_length)
{
	std::string text(static_cast<size_t>(random_between(0, max_length)), ' ');

	for (char &c : text)
		c = static_cast<char>(random_between(' ', '~'));
	return text;
}

// Sends text with a fresh client and checks that exactly it and its
// terminating zero byte arrive after what the server had written before.
// A message cut by a sender that died just before may be closed by the
// server only when this client's first bit comes: its zero byte may
// come first.
void expect_delivered(server_process &server, const std::string &text)
{
	size_t before = server.output().size();

	exit_report report = run_client({std::to_string(server.pid()), text}, output::null);
	ASSERT_EQ(report.status, 0) << "message \"" << text << "\": " << report.err;
	std::string arrived = server.output(before + text.size() + 1).substr(before);
	if (arrived.size() == text.size() + 2 && arrived[0] == '\0')
		arrived.erase(0, 1);
	ASSERT_EQ(arrived, text + '\0');
}

// Waits until the client has written lines trace lines.
bool read_lines(child_process &client, int lines)
{
	const std::string &trace = client.out();

	return client.read_until([&] { return std::count(trace.begin(), trace.end(), '\n') >= lines; },
				 child_process::clock::now() + 60s);
}

// A process that sends count random bits as fast as it can, without
// waiting for any acknowledgement (which it ignores).
std::unique_ptr<forked> start_flooder(pid_t server, int count, std::mt19937::result_type seed)
{
	return std::make_unique<forked>([=](forked &) {
		signal(SIGUSR1, SIG_IGN);
		std::mt19937 bits(seed);
		for (int i = 0; server > 0 && i < count; i++)
			kill(server, bits() & 1 ? SIGUSR1 : SIGUSR2);
		return true;
	});
}

TEST(soak, two_hundred_messages_back_to_back)
{
	server_process server;

	for (int i = 0; i < 200; i++)
		ASSERT_NO_FATAL_FAILURE(expect_delivered(server, random_message(100))) << "message " << i;
}

// A client killed at a random bit leaves the server with whole characters
// of its message written and at most one half-built character.  The server
// drops the half character and closes the record with a zero byte; the
// next client's message then arrives intact, as a record of its own.
TEST(soak, a_client_killed_mid_message_spoils_nothing_after_it)
{
	server_process server;

	for (int round = 0; round < 30; round++) {
		std::string doomed = random_message(100);
		size_t before = server.output().size();
		child_process victim({VX_CLIENT_PATH, std::to_string(server.pid()), doomed});
		int lines = random_between(1, 7 * static_cast<int>(doomed.size() + 1));
		bool traced = read_lines(victim, lines);
		// Reaped before the next client starts: until then the victim
		// still exists and its half character would be kept.
		victim.stop();
		ASSERT_TRUE(traced) << "the client stopped tracing before line " << lines;
		// Its last bit may still be pending at the server.
		ASSERT_TRUE(server.wait_idle());

		std::string intact = random_message(100);
		ASSERT_NO_FATAL_FAILURE(expect_delivered(server, intact)) << "round " << round;
		std::string arrived = server.output().substr(before);
		std::string part = arrived.substr(0, arrived.size() - intact.size() - 1);
		// Nothing, or some of the text closed by a zero byte: the kill may
		// also come after the whole message and its own zero.
		EXPECT_TRUE(part.empty() || (part.ends_with('\0') &&
					     doomed.starts_with(part.substr(0, part.size() - 1))))
			<< "round " << round << ": the killed client's part \"" << part
			<< "\" is not a closed prefix of \"" << doomed << "\"";
		EXPECT_GE(part.size(), static_cast<size_t>(lines / 7)) << "round " << round;
	}
}

TEST(soak, the_server_survives_a_flood_and_serves_the_next_client)
{
	server_process server;
	std::vector<std::unique_ptr<forked>> flooders;

	for (int i = 0; i < 4; i++) {
		flooders.push_back(start_flooder(server.pid(), 50000, random_source()()));
		ASSERT_GT(flooders.back()->pid(), 0);
	}
	for (auto &flooder : flooders)
		EXPECT_EQ(flooder->finish(), 0);
	// Whatever the flood built is out, or held and dropped with the next
	// bit from a live sender; the server is still there.
	ASSERT_TRUE(server.wait_idle());
	server.output();
	ASSERT_EQ(server.exit_status(0ms), -1) << "the server has exited";
	for (int i = 0; i < 3; i++)
		ASSERT_NO_FATAL_FAILURE(expect_delivered(server, random_message(100)));
}

} // namespace
