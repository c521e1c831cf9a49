// A client given the PID of another client, which catches both user
// signals as a peer server does, refuses it as a client and sends it
// nothing, wherever the other one stands: sending to a peer or to our
// server (with or without its mark), or waiting for its turn.  The other
// client's message arrives whole.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "case_names.h"
#include "child_process.h"
#include "peer_process.h"
#include "pty_shell.h"
#include "server_process.h"
#include "stopped.h"

namespace {

using vx_test::PrintTo;

// Long enough to be still under way while the second client looks.
const std::string victims_text = [] {
	std::string text;

	while (text.size() < 3000)
		text += "a message long enough to be looked at in the middle; ";
	return text;
}();

// A client of the test's, and the server it is sending to.
class victim {
public:
	virtual ~victim() = default;
	pid_t pid() const { return client_->pid(); }
	// The server it sends to.
	virtual pid_t receiver() const = 0;
	// Once it is sending, or waits with its first bit sent.
	virtual bool under_way() = 0;
	// What it waits for may come now.
	virtual void release() {}
	exit_report finish() { return client_->finish(90s); }
	// What its server wrote, once that holds size bytes.
	virtual std::string delivered(size_t size) = 0;
	// What that holds once its message has arrived whole.
	virtual std::string expected() const { return text_ + '\0'; }

protected:
	// Traced where the test must see a bit sent: a trace line for each bit,
	// with the rest of the text, is for a short one only.
	void start(pid_t server, const std::string &text = victims_text, bool traced = false)
	{
		std::vector<std::string> argv = {VX_CLIENT_PATH, "-n", std::to_string(server), text};
		if (!traced)
			argv.insert(argv.begin() + 1, "-q");
		text_ = text;
		client_ = std::make_unique<child_process>(argv, traced ? output::piped : output::null,
							  isolation::own_session);
	}
	std::unique_ptr<child_process> client_;
	std::string text_;
};

// Some of its text written by the receiver: it is in the middle.
constexpr size_t under_way_bytes = 100;

class sends_to_a_peer : public victim {
public:
	sends_to_a_peer() { start(peer_.pid()); }
	pid_t receiver() const override { return peer_.pid(); }
	bool under_way() override { return peer_.output(under_way_bytes, 60s).size() >= under_way_bytes; }
	std::string delivered(size_t size) override { return peer_.output(size, 60s); }

private:
	peer_process peer_{{VX_PEER_SIGINFO_PATH}};
};

// The server run as its command line says.
class sends_to_our_server : public victim {
public:
	explicit sends_to_our_server(const std::vector<std::string> &run_under = {})
		: server_(nullptr, {}, run_under)
	{
		start(server_.pid());
	}
	pid_t receiver() const override { return server_.pid(); }
	bool under_way() override { return server_.output(under_way_bytes, 60s).size() >= under_way_bytes; }
	std::string delivered(size_t size) override { return server_.output(size, 60s); }

protected:
	server_process server_;
};

// Its mark cannot be made, and it says so: clients take it for a peer.
class sends_to_our_unmarked_server : public sends_to_our_server {
public:
	sends_to_our_unmarked_server()
		: sends_to_our_server({"strace", "-D", "-f", "--seccomp-bpf", "-qq", "-o", "/dev/null", "-e",
				 "trace=memfd_create", "-e", "inject=memfd_create:error=EMFILE"})
	{
	}
	bool under_way() override
	{
		std::string said = "server: cannot make its mark: Too many open files; clients take "
				   "it for a peer\n";
		return server_.errors(said, 30s) == said && sends_to_our_server::under_way();
	}
};

// Its first bit sent, and held by our server while the test's own sender
// holds the turn with the first bit of an "a".
class waits_for_our_server : public victim {
public:
	waits_for_our_server()
	{
		if (!holder_.send_bit(1))
			throw std::runtime_error("the server took no bit from the test");
		start(server_.pid(), "from a client that waits for its turn", true);
	}
	pid_t receiver() const override { return server_.pid(); }
	bool under_way() override
	{
		const std::string &trace = client_->out();
		return client_->read_until([&] { return trace.find('\n') != std::string::npos; },
					   child_process::clock::now() + 60s);
	}
	void release() override
	{
		for (int bit : {1, 0, 0, 0, 0, 1})
			ASSERT_TRUE(holder_.send_bit(bit));
		ASSERT_TRUE(holder_.send_char(0));
	}
	std::string delivered(size_t size) override { return server_.output(size, 60s); }
	std::string expected() const override { return std::string("a\0", 2) + victim::expected(); }

private:
	server_process server_;
	bit_sender holder_{server_.pid()};
};

struct victim_case {
	const char *name;
	std::unique_ptr<victim> (*start)();
	const char *needs;	// a program the row cannot run without, if any
};

template <class Victim>
std::unique_ptr<victim> make_victim()
{
	return std::make_unique<Victim>();
}

class client_as_target : public testing::TestWithParam<victim_case> {};

TEST_P(client_as_target, is_refused_and_its_message_arrives_whole)
{
	if (GetParam().needs && find_in_path(GetParam().needs).empty())
		GTEST_SKIP() << GetParam().needs << " is not installed";
	std::unique_ptr<victim> other = GetParam().start();
	ASSERT_TRUE(other->under_way());
	std::string pid = std::to_string(other->pid());

	// Its server held stopped meanwhile, it is caught in the middle,
	// however slow the second client is to look.
	exit_report r;
	{
		stopped in_the_middle(other->receiver());
		r = run_client({"-q", "-w", "10", pid, "stray"});
	}
	other->release();
	exit_report sent = other->finish();

	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(r.err, "client: process " + pid + " is a client, not a server\n");
	EXPECT_EQ(sent.status, 0) << sent.err;
	EXPECT_EQ(sent.err, "");
	std::string whole = other->expected();
	EXPECT_EQ(other->delivered(whole.size()), whole);
}

const victim_case victims[] = {
	{"sending_to_a_peer", make_victim<sends_to_a_peer>, nullptr},
	{"sending_to_our_server", make_victim<sends_to_our_server>, nullptr},
	{"sending_to_our_server_without_its_mark", make_victim<sends_to_our_unmarked_server>, "strace"},
	{"waiting_for_our_server", make_victim<waits_for_our_server>, nullptr},
};

INSTANTIATE_TEST_SUITE_P(client, client_as_target, testing::ValuesIn(victims), vx_test::case_name{});

} // namespace
