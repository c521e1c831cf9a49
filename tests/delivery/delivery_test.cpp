// Exit 0 means delivered: real clients against a real server, several at
// a time.  A message belongs to one sender until its zero character;
// others wait their turn, and a client reports success only for a message
// that arrived whole, as one record of the server's output.

#include <algorithm>
#include <csignal>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "server_process.h"
#include "stopped.h"

namespace {

std::string text_of(char tag, size_t size)
{
	std::string text;

	while (text.size() < size)
		text += static_cast<char>(' ' + (tag * 7 + text.size() * 13) % 95);
	text[0] = tag;
	return text;
}

// The server's output cut into records at their zero bytes; a trailing
// piece without one is a record too.
std::vector<std::string> records(const std::string &output)
{
	std::vector<std::string> all;
	size_t start = 0;

	for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
		all.push_back(output.substr(start, end - start));
	if (start < output.size())
		all.push_back(output.substr(start));
	return all;
}

class delivery : public testing::Test {
protected:
	std::string pid() const { return std::to_string(server.pid()); }

	// A client sending text, started now; its trace goes nowhere.
	std::unique_ptr<child_process> start(const std::string &text)
	{
		return std::make_unique<child_process>(
			std::vector<std::string>{VX_CLIENT_PATH, pid(), text}, output::null,
			isolation::own_session);
	}

	// Started, and held at the server: it has said that it waits.
	std::unique_ptr<child_process> start_waiting(const std::string &text)
	{
		auto client = start(text);
		EXPECT_TRUE(client->wait_for_error("client: waiting for server " + pid() + "\n"));
		return client;
	}

	// Clients queued behind sending, in this order, while it is held
	// stopped: a first bit that arrived while a bit of its kind was
	// pending would be lost, and these tests are about turns, not about
	// that limit.
	std::vector<std::unique_ptr<child_process>> queue_behind(const child_process &sending,
								  const std::vector<std::string> &texts)
	{
		std::vector<std::unique_ptr<child_process>> queued;
		stopped hold(sending.pid());

		for (const std::string &text : texts)
			queued.push_back(start_waiting(text));
		return queued;
	}

	server_process server;
};

TEST_F(delivery, clients_that_come_during_a_long_message_follow_it_in_order)
{
	std::string first = text_of('L', 1000), second = text_of('A', 50), third = text_of('B', 50);
	auto sending = start(first);

	ASSERT_GE(server.output(10).size(), 10u);
	auto queued = queue_behind(*sending, {second, third});
	for (auto *client : {sending.get(), queued[0].get(), queued[1].get()}) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string all = first + '\0' + second + '\0' + third + '\0';
	EXPECT_EQ(server.output(all.size()), all);
}

TEST_F(delivery, the_cut_message_of_a_killed_sender_is_closed_and_the_waiters_follow)
{
	std::string doomed = text_of('K', 1000), second = text_of('A', 50), third = text_of('B', 50);
	auto sending = start(doomed);

	ASSERT_GE(server.output(10).size(), 10u);
	auto queued = queue_behind(*sending, {second, third});
	ASSERT_TRUE(sending->signal(SIGKILL));
	EXPECT_EQ(sending->finish().status, 128 + SIGKILL);
	for (auto &client : queued) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string tail = second + '\0' + third + '\0';
	std::string got = server.output(10 + 1 + tail.size());
	ASSERT_TRUE(got.ends_with(tail)) << got;
	std::string cut = got.substr(0, got.size() - tail.size());
	ASSERT_TRUE(cut.ends_with('\0'));
	cut.pop_back();
	EXPECT_TRUE(doomed.starts_with(cut)) << cut;
}

TEST_F(delivery, a_stopped_sender_keeps_its_turn_and_the_waiter_does_not_give_up)
{
	std::string first = text_of('S', 1000), second = text_of('W', 50);
	auto sending = start(first);
	std::unique_ptr<child_process> next;

	ASSERT_GE(server.output(10).size(), 10u);
	{
		stopped hold(sending->pid());
		next = start_waiting(second);
		sleep(2);	// how long the sender is stopped: the situation, not a wait
	}
	for (auto *client : {sending.get(), next.get()}) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string all = first + '\0' + second + '\0';
	EXPECT_EQ(server.output(all.size()), all);
}

// Standard signals do not queue: a bit that meets a pending one of its
// kind is lost, and its client fails.  No client may succeed otherwise.
TEST_F(delivery, clients_started_together_succeed_only_with_a_whole_record_of_their_own)
{
	std::map<std::string, std::unique_ptr<child_process>> clients;

	for (char tag = 'a'; tag < 'a' + 8; tag++)
		clients[text_of(tag, 40)] = start(text_of(tag, 40));
	std::map<std::string, int> status;
	for (auto &[text, client] : clients) {
		exit_report r = client->finish(120s);
		status[text] = r.status;
		EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
	}
	ASSERT_TRUE(server.wait_idle());
	std::vector<std::string> got = records(server.output());
	for (auto &[text, s] : status) {
		if (s == 0) {
			EXPECT_EQ(std::count(got.begin(), got.end(), text), 1) << text;
		}
	}
	for (const std::string &record : got) {
		bool one_sender = false;
		for (auto &[text, s] : status)
			one_sender |= !record.empty() && text.starts_with(record);
		EXPECT_TRUE(one_sender) << "a record mixes senders: \"" << record << "\"";
	}
}

TEST_F(delivery, a_client_fails_when_its_server_cannot_write)
{
	server_process full("/dev/full");
	exit_report r = run_client({std::to_string(full.pid()), "Hi"}, output::null);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: no acknowledgement from server " + std::to_string(full.pid()) +
				 " within 5 seconds\n");
	EXPECT_NE(full.errors("\n", 1s).find("server: write: No space left on device\n"),
		  std::string::npos);
}

TEST_F(delivery, a_client_fails_when_its_servers_reader_has_gone)
{
	server.close_output();
	exit_report r = run_client({pid(), "Hi"}, output::null);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: server " + pid() + " has exited\n");
	EXPECT_EQ(server.exit_status(), 1);
	EXPECT_EQ(server.errors(), "server: write: Broken pipe\n");
}

} // namespace
