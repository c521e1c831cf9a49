// A sender dies with its bit still pending at a stopped server, and its PID
// goes to a new process: one of our clients, a shell that becomes one, or
// a plain process that only blocks SIGUSR1 for a while.  Whatever the
// server does with the dead sender's bit, no client reports success for a
// record that is not its message, and no process that would die of an
// answer is sent one.  With another sender's message open, the server
// holds the dead sender's bit in the new client's name until that message
// ends: the client must tell, before it sends anything.  Each row runs in
// a PID namespace of its own, where the test chooses which PID the next
// process gets.

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "private_namespaces.h"
#include "proc_status.h"
#include "records.h"
#include "server_process.h"
#include "stopped.h"

namespace {

using vx_test::PrintTo;

// The bound the clients are run with: long enough for any server that
// answers, short enough that a row whose client is never answered ends soon.
const std::vector<std::string> bounded = {"-w", "10"};

const std::string starts_with_1 = "Hello from B";	// 'H' is 1001000
const std::string starts_with_0 = "0 hello from B";	// '0' is 0110000

const std::string &message_starting_with(int bit)
{
	return bit ? starts_with_1 : starts_with_0;
}

int signal_of(int bit)
{
	return bit ? SIGUSR1 : SIGUSR2;
}

// Records as they would read in a terminal, the bytes that do not print
// as \xNN; a long one by its start and its size.
std::string shown(const std::vector<std::string> &records)
{
	constexpr size_t shown_size = 40;
	std::string all;

	for (const std::string &record : records) {
		all += " \"";
		for (unsigned char c : record.substr(0, shown_size)) {
			char code[8];
			std::snprintf(code, sizeof code, "\\x%02x", c);
			all += std::isprint(c) ? std::string(1, static_cast<char>(c)) : code;
		}
		all += '"';
		if (record.size() > shown_size)
			all += "... (" + std::to_string(record.size()) + " bytes)";
	}
	return all.empty() ? " none" : all;
}

// Exit 0 must mean that the client's text is a record of its own.  Any
// other end is allowed here, as long as the client ended by itself.
void expect_no_other_text(const exit_report &r, const std::string &text, server_process &server)
{
	ASSERT_NE(r.status, -1) << "the client did not end by itself; it said: " << r.err;
	ASSERT_TRUE(server.wait_idle());
	std::vector<std::string> records = split_records(server.output());
	if (r.status != 0)
		return;
	EXPECT_EQ(std::count(records.begin(), records.end(), text), 1)
		<< "the client exited 0 for \"" << text << "\"; the server wrote" << shown(records);
}

// What a client that got a dead sender's PID may end with, when the server
// holds that sender's bit in its name: its message whole, or status 1 and
// the line that says why, nothing of it sent.  Never another text.
void expect_whole_or_told(const exit_report &r, const std::string &text, server_process &server)
{
	expect_no_other_text(r, text, server);
	if (r.status == 0)
		return;
	EXPECT_EQ(r.status, 1) << r.err;
	bool told = r.err.find(" holds a bit in this client's name (a leftover of an earlier "
			       "process with its PID); nothing of the message was sent\n") !=
			    std::string::npos ||
		    r.err.find(" took a bit in this client's name before it sent one (a leftover "
			       "of an earlier process with its PID); nothing of the message was "
			       "sent\n") != std::string::npos;
	EXPECT_TRUE(told) << r.err;
}

// The system call a process sleeps in, -1 when it runs or is gone.
long sleeping_in(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
	long call = -1;

	file >> call;
	return call;
}

// Whether a process sleeps in a call that waits for time or a signal.  A
// client whose first bit is of the kind pending at the server holds it
// back, napping, until the server has taken that one.
bool waits(pid_t pid)
{
	static const std::vector<long> waiting_calls = {
		SYS_clock_nanosleep, SYS_rt_sigtimedwait, SYS_rt_sigsuspend, SYS_ppoll, SYS_pselect6,
#ifdef SYS_nanosleep
		SYS_nanosleep,
#endif
#ifdef SYS_pause
		SYS_pause,
#endif
	};
	long call = sleeping_in(pid);

	return std::find(waiting_calls.begin(), waiting_calls.end(), call) != waiting_calls.end();
}

bool taken(pid_t server, int sig)
{
	return !signal_pending(server, sig);
}

// The first sender: one that waits for its answers, as a plain program
// would.  It sends its opening bits, each answered, then, told to, one bit
// more, whose answer it does not wait for: it is killed with that bit
// pending at the stopped server.
class dying_sender {
public:
	dying_sender(pid_t server, const std::vector<int> &opening, int last)
		: child_([server, opening, last](forked &self) {
			  bit_sender out(server);
			  for (int bit : opening)
				  if (!out.send_bit(bit))
					  return false;
			  self.tell();
			  if (!self.hear() || !out.post(last))
				  return false;
			  self.tell();
			  self.hear(300s);
			  return true;
		  })
	{
	}

	pid_t pid() const { return child_.pid(); }
	bool has_opened() { return child_.hear(); }
	bool leaves_its_bit()
	{
		child_.tell();
		return child_.hear();
	}
	void kill_and_reap() { child_.kill_and_reap(); }

private:
	forked child_;
};

// One character and three bits of the next: a message begun, with text
// out already.
const std::vector<int> opening_bits = {1, 0, 0, 0, 0, 0, 1, 1, 0, 1};

// A peer client written from the protocol, whose message is open while
// the server is stopped: it sends the rest of it once told to.
const std::string peer_text = "Peer";

class peer_sender {
public:
	explicit peer_sender(pid_t server)
		: child_([server](forked &self) {
			  bit_sender out(server);
			  if (!out.send_text(peer_text.substr(0, 1)))
				  return false;
			  self.tell();
			  return self.hear() && out.send_text(peer_text.substr(1) + '\0');
		  })
	{
	}

	bool has_opened() { return child_.hear(); }
	void go_on() { child_.tell(); }
	int finish() { return child_.finish(); }

private:
	forked child_;
};

// What gets the dead sender's PID, at each step of a row.
class newcomer {
public:
	virtual ~newcomer() = default;
	// Started now, on the PID the test chose; returns its PID.
	virtual pid_t start() = 0;
	// While the server is still stopped, and after it has been continued.
	virtual void server_stopped() {}
	virtual void server_continued() {}
	// Once it has sent its first bit, or ended without.
	virtual void has_moved() {}
	// What must hold once it has ended.
	virtual void judge(server_process &server) = 0;
};

enum class kind { client, shell_then_client, plain };

// Whose message is open when the dead sender leaves its bit.
enum class opened { none, dead_senders, a_peers };

struct reuse_case {
	std::string name;
	int leftover;		// the dead sender's bit pending at the stopped server
	opened open;
	kind who;		// what gets its PID
	int first_bit;		// the first bit of the message it sends, if it sends one
};

std::vector<std::string> client_argv(pid_t server, const std::string &text)
{
	std::vector<std::string> argv = {VX_CLIENT_PATH};

	argv.insert(argv.end(), bounded.begin(), bounded.end());
	argv.insert(argv.end(), {std::to_string(server), text});
	return argv;
}

// One of our clients, sending by itself at once.  The server is continued
// only once the client has sent its first bit (its first trace line), or
// waits (holding it back for the bit pending there), or has ended.
class client_newcomer : public newcomer {
public:
	client_newcomer(pid_t server, const reuse_case &row)
		: server_(server), text_(message_starting_with(row.first_bit)),
		  held_in_its_name_(row.open == opened::a_peers)
	{
	}
	pid_t start() override
	{
		client_ = std::make_unique<child_process>(client_argv(server_, text_), output::piped,
							  isolation::own_session);
		return client_->pid();
	}
	void server_stopped() override
	{
		const std::string &trace = client_->out();
		auto settled = [&] {
			return trace.find('\n') != std::string::npos || waits(client_->pid()) ||
			       !client_->out_open();
		};
		// Read in short slices: a wait shows in /proc, not on the pipe.
		eventually([&] {
			client_->read_until(settled, child_process::clock::now() + 10ms);
			return settled();
		}, 20s);
	}
	void has_moved() override
	{
		const std::string &trace = client_->out();
		client_->read_until([&] { return trace.find('\n') != std::string::npos; },
				    child_process::clock::now() + 30s);
	}
	void judge(server_process &server) override
	{
		if (held_in_its_name_)
			expect_whole_or_told(client_->finish(60s), text_, server);
		else
			expect_no_other_text(client_->finish(60s), text_, server);
	}

private:
	pid_t server_;
	std::string text_;
	bool held_in_its_name_;
	std::unique_ptr<child_process> client_;
};

// A shell, which dies of SIGUSR1, holds the PID while the server takes the
// dead sender's bit; then it execs one of our clients, which keeps the PID.
class shell_newcomer : public newcomer {
public:
	shell_newcomer(pid_t server, const reuse_case &row)
		: server_(server), leftover_(signal_of(row.leftover)),
		  text_(message_starting_with(row.first_bit)),
		  go_(std::string(std::getenv("VX_TURNSTILE_DIR")) + "/go")
	{
	}
	pid_t start() override
	{
		std::vector<std::string> argv = {"sh", "-c", "read go < \"$0\" && exec \"$@\"", go_};
		std::vector<std::string> client = client_argv(server_, text_);

		argv.insert(argv.end(), client.begin(), client.end());
		if (mkfifo(go_.c_str(), 0600) == -1)
			return -1;
		shell_ = std::make_unique<child_process>(argv, output::piped, isolation::own_session);
		return shell_->pid();
	}
	void server_continued() override
	{
		EXPECT_TRUE(eventually([&] { return taken(server_, leftover_); }));
		int fd = open(go_.c_str(), O_WRONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(write(fd, "\n", 1), 1);
		close(fd);
	}
	void judge(server_process &server) override
	{
		exit_report r = shell_->finish(60s);
		ASSERT_NE(r.status, 128 + SIGUSR1) << "the shell was killed by an answer it never asked for";
		expect_no_other_text(r, text_, server);
	}

private:
	pid_t server_;
	int leftover_;
	std::string text_;
	std::string go_;
	std::unique_ptr<child_process> shell_;
};

// A plain process that sends nothing: it blocks SIGUSR1 for a while, then
// unblocks it, and would die then of an answer pending for it.
class plain_newcomer : public newcomer {
public:
	plain_newcomer(server_process &server, const reuse_case &row)
		: server_(server), leftover_(signal_of(row.leftover))
	{
	}
	pid_t start() override
	{
		plain_ = std::make_unique<forked>([](forked &self) {
			sigset_t answer;
			sigemptyset(&answer);
			sigaddset(&answer, SIGUSR1);
			sigprocmask(SIG_BLOCK, &answer, nullptr);
			self.tell();
			self.hear(120s);
			sigprocmask(SIG_UNBLOCK, &answer, nullptr);
			return true;
		});
		return plain_->pid();
	}
	void server_stopped() override { EXPECT_TRUE(plain_->hear()); }
	// The server takes the dead sender's bit as this process's, holds it
	// in doubt for its next looks, a second apart, and drops it, said:
	// the process blocks the answer and waits for it nowhere.
	void server_continued() override
	{
		EXPECT_TRUE(eventually([&] { return taken(server_.pid(), leftover_); }));
		std::string dropped = "sender " + std::to_string(plain_->pid()) +
				      " would survive SIGUSR1: it blocks the signal in every thread "
				      "and waits for it nowhere; its bit dropped unanswered\n";
		EXPECT_NE(server_.errors(dropped).find(dropped), std::string::npos);
		EXPECT_FALSE(signal_pending(plain_->pid(), SIGUSR1)) << "answered all the same";
		plain_->tell();
	}
	void judge(server_process &) override
	{
		int status = plain_->finish();
		ASSERT_NE(status, 128 + SIGUSR1) << "killed by an answer when it unblocked SIGUSR1";
		EXPECT_EQ(status, 0);
	}

private:
	server_process &server_;
	int leftover_;
	std::unique_ptr<forked> plain_;
};

std::unique_ptr<newcomer> newcomer_for(server_process &server, const reuse_case &row)
{
	switch (row.who) {
	case kind::client:
		return std::make_unique<client_newcomer>(server.pid(), row);
	case kind::shell_then_client:
		return std::make_unique<shell_newcomer>(server.pid(), row);
	case kind::plain:
		return std::make_unique<plain_newcomer>(server, row);
	}
	return nullptr;
}

std::vector<reuse_case> reuse_table()
{
	struct named_kind {
		kind who;
		const char *name;
		bool sends;
	};
	const named_kind kinds[] = {{kind::client, "client", true},
				    {kind::shell_then_client, "shell_then_client", true},
				    {kind::plain, "plain_blocking_sigusr1", false}};
	std::vector<reuse_case> rows;

	for (bool open : {true, false})
		for (int leftover : {1, 0})
			for (const named_kind &k : kinds)
				for (int first : k.sends ? std::vector<int>{1, 0} : std::vector<int>{1}) {
					std::string name = std::string(open ? "open" : "idle") + "_left" +
							   std::to_string(leftover) + "_" + k.name;
					if (k.sends)
						name += "_first" + std::to_string(first);
					rows.push_back({name, leftover,
							open ? opened::dead_senders : opened::none, k.who,
							first});
				}
	for (int leftover : {1, 0})
		for (int first : {1, 0})
			rows.push_back({"peer_open_left" + std::to_string(leftover) + "_client_first" +
						std::to_string(first),
					leftover, opened::a_peers, kind::client, first});
	return rows;
}

class reused_pid : public testing::TestWithParam<reuse_case> {};

TEST_P(reused_pid, takes_no_text_for_another_and_kills_nobody)
{
	if (!inside_private_namespaces())
		return rerun_inside_private_namespaces();
	if (!can_choose_pids())
		GTEST_SKIP() << "this PID namespace does not let the test choose PIDs";
	const reuse_case &row = GetParam();
	server_process server;
	std::unique_ptr<newcomer> next = newcomer_for(server, row);
	std::unique_ptr<peer_sender> peer;
	if (row.open == opened::a_peers) {
		peer = std::make_unique<peer_sender>(server.pid());
		ASSERT_TRUE(peer->has_opened());
	}
	dying_sender first(server.pid(),
			   row.open == opened::dead_senders ? opening_bits : std::vector<int>{},
			   row.leftover);

	ASSERT_TRUE(first.has_opened());
	{
		stopped hold(server.pid());
		ASSERT_TRUE(first.leaves_its_bit());
		ASSERT_TRUE(eventually([&] { return signal_pending(server.pid(), signal_of(row.leftover)); }));
		pid_t reused = first.pid();
		first.kill_and_reap();
		ASSERT_TRUE(next_pid_will_be(reused));
		ASSERT_EQ(next->start(), reused);
		next->server_stopped();
	}
	next->server_continued();
	// The peer is none of ours: a bit of its that met the leftover pending
	// would be lost.  It goes on once the client has made its move, with
	// the leftover held in the client's name.
	if (peer && eventually([&] { return taken(server.pid(), signal_of(row.leftover)); })) {
		next->has_moved();
		peer->go_on();
	}
	next->judge(server);
	if (peer) {
		EXPECT_EQ(peer->finish(), 0) << "the peer's message was not taken whole";
		std::vector<std::string> records = split_records(server.output());
		EXPECT_EQ(std::count(records.begin(), records.end(), peer_text), 1)
			<< "the server wrote" << shown(records);
	}
}

INSTANTIATE_TEST_SUITE_P(stopped_server, reused_pid, testing::ValuesIn(reuse_table()),
			 vx_test::case_name{});

// At a server that runs, a client killed in the middle of its message
// leaves nothing that a client on its PID could lose its message to.
struct running_case {
	std::string name;
	std::string text;
};

class reused_pid_at_running_server : public testing::TestWithParam<running_case> {};

// The killed client's last bit may still be pending when the next takes
// its PID: the server then takes it in the next one's name, which says so
// and sends nothing.  Otherwise it is delivered.
TEST_P(reused_pid_at_running_server, a_client_on_a_just_killed_clients_pid_is_delivered_or_told)
{
	if (!inside_private_namespaces())
		return rerun_inside_private_namespaces();
	if (!can_choose_pids())
		GTEST_SKIP() << "this PID namespace does not let the test choose PIDs";
	server_process server;
	std::vector<std::string> first_argv = client_argv(server.pid(), std::string(2000, 'K'));
	first_argv.insert(first_argv.begin() + 1, "-q");
	child_process first(first_argv, output::null, isolation::own_session);

	ASSERT_GE(server.output(10).size(), 10u);
	pid_t reused = first.pid();
	first.stop();
	ASSERT_TRUE(next_pid_will_be(reused));
	child_process next(client_argv(server.pid(), GetParam().text), output::null,
			   isolation::own_session);
	ASSERT_EQ(next.pid(), reused);
	exit_report r = next.finish(60s);
	expect_whole_or_told(r, GetParam().text, server);
}

INSTANTIATE_TEST_SUITE_P(running_server, reused_pid_at_running_server,
			 testing::Values(running_case{"first1", starts_with_1},
					 running_case{"first0", starts_with_0}),
			 vx_test::case_name{});

} // namespace
