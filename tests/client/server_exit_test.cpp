// A server that exits while its clients wait ends each of them alike,
// status 1 and one line, wherever in its wait each one was: one row per
// place.  The server is killed and left unreaped until every client has
// ended, so that its PID goes to nobody meanwhile.

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "server_process.h"
#include "stopped.h"
#include "line_place.h"

namespace {

using vx_test::PrintTo;

enum class place {
	joining,		// waiting to join the line
	in_line,		// a place ahead of its own
	for_rest,		// the server stopped before its first bit
	first_answer,		// its first bit held while another's message is open
	mid_message,		// between two answers
	behind_others,		// in line behind clients that wait for a stopped server
};

struct exit_case {
	const char *name;
	place where;
	bool stopped;		// the server is stopped when it is killed
};

// A process of the test's that holds, in the server's line, the lock that
// guards joining (the first byte of the server's part of the mark) or a
// place, until it is told to go.
std::unique_ptr<forked> line_holder(pid_t server, place where)
{
	return std::make_unique<forked>([server, where](forked &self) {
		line_place place_found;
		t_turnstile line = open_line(server, place_found);
		struct flock join = {};
		join.l_type = F_WRLCK;
		join.l_whence = SEEK_SET;
		join.l_start = line.region;
		join.l_len = 1;
		bool held = where == place::joining ? fcntl(line.fd, F_SETLK, &join) == 0
						    : wait_for_turn(line) == turn::mine;
		if (!held)
			return false;
		self.tell();
		return self.hear(120s);
	});
}

std::vector<std::string> client_argv(pid_t server, const std::string &text, bool quiet = true)
{
	std::vector<std::string> argv = {VX_CLIENT_PATH};

	if (quiet)
		argv.push_back("-q");
	argv.insert(argv.end(), {std::to_string(server), text});
	return argv;
}

// The clients at the row's place, and what holds them there.
class waiting {
public:
	explicit waiting(server_process &server) : server_(server) {}

	void arrive(const exit_case &row)
	{
		server_process &server = server_;
		std::string pid = std::to_string(server.pid());
		std::string notice = "client: waiting for server " + pid;

		switch (row.where) {
		case place::joining:
		case place::in_line:
			holder_ = line_holder(server.pid(), row.where);
			ASSERT_TRUE(holder_->hear());
			start(row.where == place::joining ? notice + "\n" : notice + ": 1 ahead in line\n");
			break;
		case place::for_rest:
			hold_ = std::make_unique<stopped>(server.pid());
			start(notice + "\n");
			break;
		case place::first_answer:
			open_message();
			start(notice + "\n", false);
			ASSERT_TRUE(clients_.back()->read_until(
				[&] { return clients_.back()->out().find('\n') != std::string::npos; },
				child_process::clock::now() + 30s));
			break;
		case place::mid_message:
			start("", true, std::string(100000, 'm'));
			ASSERT_GE(server.output(10).size(), 10u);
			break;
		case place::behind_others:
			hold_ = std::make_unique<stopped>(server.pid());
			start(notice + "\n");
			start(notice + ": 1 ahead in line\n");
			start(notice + ": 2 ahead in line\n");
			break;
		}
		if (row.stopped && !hold_)
			hold_ = std::make_unique<stopped>(server.pid());
	}

	// Killed, and let go if stopped: a zombie until the test reaps it.
	void kill_server()
	{
		ASSERT_TRUE(server_.signal(SIGKILL));
		hold_.reset();
	}

	void expect_each_told_alike()
	{
		std::string line = "client: server " + std::to_string(server_.pid()) + " has exited\n";

		for (auto &client : clients_) {
			exit_report r = client->finish(30s);
			EXPECT_EQ(r.status, 1) << r.err;
			EXPECT_TRUE(r.err.ends_with(line)) << r.err;
		}
	}

private:
	// A client, once it has said what shows it at its place.
	void start(const std::string &said, bool quiet = true, const std::string &text = "Hi")
	{
		clients_.push_back(std::make_unique<child_process>(
			client_argv(server_.pid(), text, quiet), output::piped, isolation::own_session));
		if (!said.empty()) {
			ASSERT_TRUE(clients_.back()->wait_for_error(said)) << clients_.back()->err();
		}
	}

	// A sender of the test's own opens a message with one bit, then is
	// silent: the clients' first bits wait behind it.
	void open_message()
	{
		pid_t pid = server_.pid();
		sender_ = std::make_unique<forked>([pid](forked &self) {
			bit_sender out(pid);
			if (!out.send_bit(1))
				return false;
			self.tell();
			return self.hear(120s);
		});
		ASSERT_TRUE(sender_->hear());
	}

	server_process &server_;
	std::unique_ptr<forked> holder_;
	std::unique_ptr<forked> sender_;
	std::unique_ptr<stopped> hold_;
	std::vector<std::unique_ptr<child_process>> clients_;
};

class server_exits : public testing::TestWithParam<exit_case> {};

TEST_P(server_exits, every_waiting_client_ends_alike)
{
	server_process server;
	waiting clients(server);
	clients.arrive(GetParam());
	if (HasFatalFailure())
		return;

	clients.kill_server();
	clients.expect_each_told_alike();
}

const exit_case exit_cases[] = {
	{"waiting_to_join", place::joining, false},
	{"in_line", place::in_line, false},
	{"waiting_for_the_server_at_rest", place::for_rest, true},
	{"waiting_for_its_first_answer", place::first_answer, false},
	{"waiting_for_its_first_answer_server_stopped", place::first_answer, true},
	{"mid_message", place::mid_message, false},
	{"mid_message_server_stopped", place::mid_message, true},
	{"in_line_behind_clients_of_a_stopped_server", place::behind_others, true},
};

INSTANTIATE_TEST_SUITE_P(client, server_exits, testing::ValuesIn(exit_cases),
			 vx_test::case_name{});

} // namespace
