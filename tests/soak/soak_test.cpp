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
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "server_process.h"

extern char **environ;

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

// A client sending text to the server, its trace on the pipe trace_fd.
pid_t start_traced_client(pid_t server, const std::string &text, int trace_fd)
{
	std::string pid_text = std::to_string(server);
	char *argv[] = {const_cast<char *>(VX_CLIENT_PATH), pid_text.data(),
			const_cast<char *>(text.c_str()), nullptr};
	posix_spawn_file_actions_t actions;
	pid_t pid = -1;

	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, trace_fd, 1);
	int failed = posix_spawn(&pid, VX_CLIENT_PATH, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	return failed ? -1 : pid;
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

// Waits until the child has written lines trace lines to the pipe.
bool read_lines(int fd, int lines)
{
	char buf[4096];

	while (lines > 0) {
		struct pollfd ready = {fd, POLLIN, 0};
		if (poll(&ready, 1, 10000) <= 0)
			return false;
		ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			return false;
		for (ssize_t i = 0; i < n; i++)
			lines -= buf[i] == '\n';
	}
	return true;
}

// A process that sends count random bits as fast as it can, without
// waiting for any acknowledgement (which it ignores).
pid_t start_flooder(pid_t server, int count, unsigned seed)
{
	pid_t pid = fork();

	if (pid != 0)
		return pid;
	signal(SIGUSR1, SIG_IGN);
	std::mt19937 bits(seed);
	for (int i = 0; i < count; i++)
		kill(server, bits() & 1 ? SIGUSR1 : SIGUSR2);
	_exit(0);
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
		int trace[2];
		ASSERT_EQ(pipe(trace), 0);
		size_t before = server.output().size();
		pid_t victim = start_traced_client(server.pid(), doomed, trace[1]);
		close(trace[1]);
		ASSERT_GT(victim, 0);
		int lines = random_between(1, 7 * static_cast<int>(doomed.size() + 1));
		bool traced = read_lines(trace[0], lines);
		kill(victim, SIGKILL);
		// Reaped before the next client starts: until then the victim
		// still exists and its half character would be kept.
		waitpid(victim, nullptr, 0);
		close(trace[0]);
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

// Sixteen clients at once: standard signals do not queue, so some
// may lose a bit and fail, but each that succeeds has its message exactly
// once as a whole record, and no record holds two senders' text.
TEST(soak, clients_started_together_keep_the_promise)
{
	server_process server;

	std::vector<std::string> texts;
	std::vector<std::unique_ptr<child_process>> clients;
	size_t before = server.output().size();
	for (int i = 0; i < 16; i++) {
		texts.push_back(std::to_string(i) + ":" + random_message(60));
		clients.push_back(std::make_unique<child_process>(
			std::vector<std::string>{VX_CLIENT_PATH, std::to_string(server.pid()),
						 texts.back()},
			output::null, isolation::own_session));
	}
	std::vector<int> status;
	for (auto &client : clients)
		status.push_back(client->finish(180s).status);
	ASSERT_TRUE(server.wait_idle());
	std::string got = server.output().substr(before);
	std::vector<std::string> records;
	for (size_t start = 0, end; start < got.size(); start = end + 1) {
		end = got.find('\0', start);
		if (end == std::string::npos)
			end = got.size();
		records.push_back(got.substr(start, end - start));
	}
	for (size_t i = 0; i < texts.size(); i++) {
		ASSERT_TRUE(status[i] == 0 || status[i] == 1) << status[i];
		if (status[i] == 0) {
			EXPECT_EQ(std::count(records.begin(), records.end(), texts[i]), 1) << texts[i];
		}
	}
	for (const std::string &record : records) {
		bool one_sender = false;
		for (const std::string &text : texts)
			one_sender |= !record.empty() && text.starts_with(record);
		EXPECT_TRUE(one_sender) << "mixed record \"" << record << "\"";
	}
}

TEST(soak, the_server_survives_a_flood_and_serves_the_next_client)
{
	server_process server;
	std::vector<pid_t> flooders;

	for (int i = 0; i < 4; i++) {
		pid_t pid = start_flooder(server.pid(), 50000, random_source()());
		ASSERT_GT(pid, 0);
		flooders.push_back(pid);
	}
	for (pid_t pid : flooders) {
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	// Whatever the flood built is out, or held and dropped with the next
	// bit from a live sender; the server is still there.
	ASSERT_TRUE(server.wait_idle());
	server.output();
	ASSERT_EQ(waitpid(server.pid(), nullptr, WNOHANG), 0);
	for (int i = 0; i < 3; i++)
		ASSERT_NO_FATAL_FAILURE(expect_delivered(server, random_message(100)));
}

} // namespace
