// Processes that hold our server's mark, or a file of its name, and are
// no server.  The mark proves only the process that made it: a client
// pointed at one of these refuses it and sends nothing, the process lives
// on, and the real server's clients meanwhile are delivered, their line
// joined by nobody through the impostor.

#include <algorithm>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "proc_status.h"
#include "records.h"
#include "server_process.h"
#include "line_place.h"

namespace {

using vx_test::PrintTo;

// A process of the test's for the client to be pointed at.
class impostor {
public:
	virtual ~impostor() = default;
	virtual pid_t pid() const = 0;
	// Once the client has judged it: whatever it waits for may come.
	virtual void judged() {}
	// It was not hurt: it ends as it would have.
	virtual void expect_unharmed() = 0;
};

// The peer that holds or imitates the mark, with the user signals at their
// default, asleep in sigwait for SIGTERM alone.
class mark_holder : public impostor {
public:
	explicit mark_holder(const std::vector<std::string> &args) : child_(argv(args))
	{
		const std::string &out = child_.out();
		child_.read_until([&] { return out.find('\n') != std::string::npos; },
				  child_process::clock::now() + 30s);
		// Past its line it still has to reach its wait, which on a busy
		// machine may take a while.
		eventually([&] { return proc_status(pid(), "State").starts_with("S"); });
	}
	pid_t pid() const override { return child_.pid(); }
	void expect_unharmed() override
	{
		EXPECT_TRUE(proc_status(pid(), "State").starts_with("S")) << proc_status(pid(), "State");
		ASSERT_TRUE(child_.signal(SIGTERM));
		EXPECT_EQ(child_.exit_status(30s), 0) << "it did not take its SIGTERM as it waited to";
	}

private:
	static std::vector<std::string> argv(const std::vector<std::string> &args)
	{
		std::vector<std::string> all = {VX_MARK_HOLDER_PATH};
		all.insert(all.end(), args.begin(), args.end());
		return all;
	}

	child_process child_;
};

// One of our clients, waiting in the server's line behind a place the
// test holds: it holds the server's mark, and catches the user signals.
class waiting_client : public impostor {
public:
	waiting_client(server_process &server, const std::string &text)
		: server_(server), text_(text),
		  ahead_([pid = server.pid()](forked &self) {
			  line_place place;
			  t_turnstile line = open_line(pid, place);
			  if (wait_for_turn(line) != turn::mine)
				  return false;
			  self.tell();
			  return self.hear(120s);
		  })
	{
		if (!ahead_.hear())
			throw std::runtime_error("no place in line for the test");
		client_ = std::make_unique<child_process>(
			std::vector<std::string>{VX_CLIENT_PATH, "-q", std::to_string(server.pid()), text},
			output::null, isolation::own_session);
		if (!client_->wait_for_error(" ahead in line\n"))
			throw std::runtime_error("the waiting client never waited in line: " + client_->err());
	}
	pid_t pid() const override { return client_->pid(); }
	void judged() override { ahead_.tell(); }
	void expect_unharmed() override
	{
		exit_report r = client_->finish(60s);
		EXPECT_EQ(r.status, 0) << r.err;
		std::vector<std::string> records = split_records(server_.output(text_.size() + 1));
		EXPECT_EQ(std::count(records.begin(), records.end(), text_), 1);
	}

private:
	server_process &server_;
	std::string text_;
	forked ahead_;
	std::unique_ptr<child_process> client_;
};

struct impostor_case {
	const char *name;
	std::unique_ptr<impostor> (*start)(server_process &);
};

class holds_the_mark : public testing::TestWithParam<impostor_case> {};

TEST_P(holds_the_mark, is_refused_unharmed_while_the_server_is_served)
{
	server_process server;
	std::unique_ptr<impostor> target = GetParam().start(server);
	const std::string real_text = "from a client of the real server";
	std::string pid = std::to_string(target->pid());

	child_process real({VX_CLIENT_PATH, "-q", std::to_string(server.pid()), real_text},
			   output::null, isolation::own_session);
	exit_report r = run_client({"-q", "-w", "10", pid, "hi"});
	target->judged();
	exit_report served = real.finish(60s);

	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_TRUE(r.err.starts_with("client: process " + pid + " ")) << r.err;
	EXPECT_TRUE(r.err.ends_with("not a server\n")) << r.err;
	target->expect_unharmed();
	EXPECT_EQ(served.status, 0) << served.err;
	std::vector<std::string> records = split_records(server.output());
	EXPECT_EQ(std::count(records.begin(), records.end(), real_text), 1);
	EXPECT_EQ(std::count(records.begin(), records.end(), "hi"), 0);
}

std::string pid_of(const server_process &server)
{
	return std::to_string(server.pid());
}

const impostor_case impostors[] = {
	{"holder_of_the_servers_mark",
	 [](server_process &server) -> std::unique_ptr<impostor> {
		 return std::make_unique<mark_holder>(std::vector<std::string>{"hold", pid_of(server)});
	 }},
	{"namesake_without_a_header",
	 [](server_process &) -> std::unique_ptr<impostor> {
		 return std::make_unique<mark_holder>(std::vector<std::string>{"namesake"});
	 }},
	{"namesake_with_the_servers_header",
	 [](server_process &server) -> std::unique_ptr<impostor> {
		 return std::make_unique<mark_holder>(std::vector<std::string>{"copy", pid_of(server)});
	 }},
	{"waiting_client",
	 [](server_process &server) -> std::unique_ptr<impostor> {
		 return std::make_unique<waiting_client>(server, "from the waiting client");
	 }},
};

INSTANTIATE_TEST_SUITE_P(client, holds_the_mark, testing::ValuesIn(impostors),
			 vx_test::case_name{});

} // namespace
