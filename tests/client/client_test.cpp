#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "forged_signal.h"
#include "forked.h"
#include "named_places.h"
#include "peer_process.h"
#include "placement.h"
#include "proc_status.h"
#include "records.h"
#include "server_process.h"
#include "stopped.h"

namespace {

// The client's help and usage are its own to declare: the tests take them
// from it, asked once, and hold no copy.  The usage names the program as
// it was invoked, here by its full path.
const std::string &help_text()
{
	static const std::string text = run_client({"--help"}, output::piped, isolation::sandbox).out;

	return text;
}

std::string usage_line()
{
	return help_text().substr(0, help_text().find('\n') + 1);
}
const std::string bad_pid_tail = "\": expected a decimal number from 1 to 2147483647\n";

// What the server writes for one delivered message: its bytes and a zero byte.
std::string delivered(const std::string &text)
{
	return text + '\0';
}

// A name for mkdtemp or mkstemp in the test's working directory, its
// own build tree: tests write nowhere else.
std::string scratch_name(const char *prefix)
{
	return (std::filesystem::current_path() / (std::string(prefix) + "-XXXXXX")).string();
}

std::string printable_text(size_t size, unsigned seed)
{
	std::mt19937 random(seed);
	std::string text;

	while (text.size() < size)
		text += static_cast<char>(' ' + random() % 95);
	return text;
}

// The client's command line, its notices' delays shortened to delays
// (as VX_NOTICE_DELAYS_MS takes them) so that a test of the notices need
// not wait out the real ones; null: today's delays.
std::vector<std::string> client_argv(const char *delays, const std::vector<std::string> &args)
{
	std::vector<std::string> argv;

	if (delays)
		argv = {"env", std::string("VX_NOTICE_DELAYS_MS=") + delays};
	argv.push_back(VX_CLIENT_PATH);
	argv.insert(argv.end(), args.begin(), args.end());
	return argv;
}

class client : public testing::Test {
protected:
	std::string pid() const { return std::to_string(server.pid()); }

	// Sends a known message and checks that it is all the server has had
	// since it started: whatever ran before sent nothing.
	void expect_nothing_before_ok()
	{
		exit_report ok = run_client({pid(), "ok"});
		EXPECT_EQ(ok.status, 0) << ok.err;
		EXPECT_EQ(server.output(3), delivered("ok"));
	}

	server_process server;
};

TEST_F(client, sends_hi_and_traces_every_bit)
{
	exit_report r = run_client({pid(), "Hi"});

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out,
		  "1000000 (64) - [0] Hi\n"
		  "100000 (32) - [0] Hi\n"
		  "10000 (16) - [0] Hi\n"
		  "1000 (8) - [0] Hi\n"
		  "100 (4) - [0] Hi\n"
		  "10 (2) - [0] Hi\n"
		  "1 (1) - [0] Hi\n"
		  "1000000 (64) - [1] i\n"
		  "100000 (32) - [1] i\n"
		  "10000 (16) - [1] i\n"
		  "1000 (8) - [1] i\n"
		  "100 (4) - [1] i\n"
		  "10 (2) - [1] i\n"
		  "1 (1) - [1] i\n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n"
		  "1000000 (64) - [2] \n");
	EXPECT_EQ(server.output(3), delivered("Hi"));
}

TEST_F(client, sends_the_empty_message_as_one_zero_byte)
{
	exit_report r = run_client({pid(), ""});
	std::string line = "10000000 (128) - [0] \n";

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, line + line + line + line + line + line + line);
	EXPECT_EQ(server.output(1), delivered(""));
}

TEST_F(client, sends_a_thousand_characters_intact)
{
	std::string text = printable_text(1000, 1);
	exit_report r = run_client({pid(), text}, output::null);

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(text.size() + 1), delivered(text));
}

TEST_F(client, messages_from_clients_in_a_row_arrive_in_order)
{
	std::string expected;

	for (const std::string &text :
	     std::vector<std::string>{"first", "", "second message", printable_text(300, 2)}) {
		exit_report r = run_client({pid(), text}, output::null);
		ASSERT_EQ(r.status, 0) << r.err;
		expected += delivered(text);
		EXPECT_EQ(server.output(expected.size()), expected);
	}
}

TEST_F(client, takes_its_options_in_any_order)
{
	std::string expected;

	for (const std::vector<std::string> &options :
	     {std::vector<std::string>{"-q", "-w", "30"}, std::vector<std::string>{"-w", "30", "-q"},
	      std::vector<std::string>{"-qnw30"}, std::vector<std::string>{"-n", "-qw", "30"}}) {
		std::vector<std::string> args = options;
		args.insert(args.end(), {pid(), "Hi"});
		exit_report r = run_client(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "");
		expected += delivered("Hi");
	}
	EXPECT_EQ(server.output(expected.size()), expected);
}

// "--" ends the options, as for any utility: what comes next is the PID,
// even one that starts with a minus (refused as a PID).
TEST_F(client, takes_the_pid_after_a_double_dash)
{
	exit_report r = run_client({"-q", "--", pid(), "Hi"});

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(server.output(3), delivered("Hi"));
}

// Where the clients keep their line when the tests name its directory
// (named_places.h): anywhere but a place of the user's own each client
// says once why and keeps the line in the user's cache instead, so that
// clients started together still take turns, and creates or follows
// nothing outside.
class lock_place : public client, public testing::WithParamInterface<named_place_case> {
protected:
	// A client that waits more than a second for its turn says so once,
	// and how many are ahead of it: the doing of a busy machine, not of
	// the place.  What it said besides that notice.
	std::string without_waiting_notice(const std::string &err) const
	{
		std::string start = "client: waiting for server " + pid();
		size_t at = err.find(start);
		size_t end = at == std::string::npos ? at : err.find('\n', at);

		if (end == std::string::npos)
			return err;
		std::string rest = err.substr(at + start.size(), end - at - start.size());
		if (!rest.empty() && !(rest.starts_with(": ") && rest.ends_with(" ahead in line")))
			return err;
		return err.substr(0, at) + err.substr(end + 1);
	}

	named_place place_;
};

TEST_P(lock_place, still_lets_clients_started_together_deliver)
{
	if (!can_make(GetParam()))
		GTEST_SKIP() << "only root can give a directory to another user";
	ASSERT_TRUE(place_.made());
	GetParam().make(place_.dir(), place_.outside());
	std::vector<std::unique_ptr<child_process>> clients;
	std::vector<std::string> texts;

	for (int i = 0; i < 8; i++) {
		texts.push_back(std::to_string(i) + ":" + printable_text(200, 20 + i));
		clients.push_back(std::make_unique<child_process>(
			std::vector<std::string>{VX_CLIENT_PATH, "-q", pid(), texts.back()},
			output::piped, isolation::own_session));
	}
	std::string notice = GetParam().why ? "client: cannot keep the line in " + place_.dir() +
						      " (" + GetParam().why + "): keeping it in " +
						      cache_line_directory() + "\n"
					    : "";
	for (auto &sender : clients) {
		exit_report r = sender->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(without_waiting_notice(r.err), notice);
	}
	size_t size = 0;
	for (const std::string &text : texts)
		size += delivered(text).size();
	std::vector<std::string> got = split_records(server.output(size));
	std::sort(got.begin(), got.end());
	std::sort(texts.begin(), texts.end());
	EXPECT_EQ(got, texts) << "each message whole, as a record of its own";
	EXPECT_TRUE(place_.nothing_outside()) << "something was created outside";
	EXPECT_EQ(place_.has_lock_file(), keeps_lock_file(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(client, lock_place, testing::ValuesIn(named_places), vx_test::case_name{});

// Nobody reading the trace is no reason to stop the message half-way.
TEST_F(client, keeps_sending_when_the_trace_is_not_read)
{
	exit_report r = run_client({pid(), "Hi"}, output::unread);

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(3), delivered("Hi"));
}

TEST_F(client, does_not_sign_on_to_itself)
{
	child_process self({"sh", "-c", "exec \"$0\" \"$$\" Hi", VX_CLIENT_PATH}, output::piped,
			   isolation::own_session);
	std::string own = std::to_string(self.pid());
	exit_report r = self.finish();

	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "client: server pid " + own + " is this client itself\n");
	expect_nothing_before_ok();
}

// A command line the client must not act on.  "<server>" in args and err
// stands for the running server's PID.
struct refusal_case {
	const char *name;
	std::vector<std::string> args;
	int status;
	std::string out;
	std::string err;
	isolation how;
};

using vx_test::PrintTo;

std::string replaced(std::string s, const std::string &name, const std::string &by)
{
	for (size_t at; (at = s.find(name)) != std::string::npos;)
		s.replace(at, name.size(), by);
	return s;
}

std::string with_pid(const std::string &s, const std::string &pid)
{
	return replaced(s, "<server>", pid);
}

// "<usage>" and "<help>" stand for the client's own texts.
std::string with_texts(const std::string &s)
{
	return replaced(replaced(s, "<usage>", usage_line()), "<help>", help_text());
}

class refusal : public client, public testing::WithParamInterface<refusal_case> {};

TEST_P(refusal, reports_and_sends_nothing)
{
	const refusal_case &c = GetParam();
	std::vector<std::string> args;

	for (const std::string &arg : c.args)
		args.push_back(with_pid(arg, pid()));
	exit_report r = run_client(args, output::piped, c.how);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.out, with_texts(c.out));
	EXPECT_EQ(r.err, with_pid(c.err, pid()));
	expect_nothing_before_ok();
}

// Any argument that could name a process group or a stranger is run where
// a mistake can reach nothing but the client itself.
refusal_case bad_pid(const char *name, const std::string &arg)
{
	return {name, {arg, "Hi"}, 2, "", "client: invalid server pid \"" + arg + bad_pid_tail,
		isolation::sandbox};
}

// A bad command line: its reason on standard error, then the usage line.
refusal_case bad_usage(const char *name, std::vector<std::string> args, const std::string &why,
		       isolation how = isolation::own_session)
{
	return {name, std::move(args), 2, "<usage>", why.empty() ? "" : "client: " + why + "\n", how};
}

const refusal_case refusals[] = {
	bad_usage("no_arguments", {}, "", isolation::sandbox),
	bad_usage("pid_only", {"<server>"}, "no message given"),
	bad_usage("three_arguments", {"<server>", "Hi", "there"}, "unexpected argument \"there\""),
	bad_usage("help_with_more", {"-h", "Hi"}, "-h takes no other arguments", isolation::sandbox),
	bad_usage("version_with_more", {"--version", "<server>", "Hi"},
		  "--version takes no other arguments"),
	bad_usage("unknown_option", {"-x"}, "unknown option -x", isolation::sandbox),
	bad_usage("unknown_option_before_pid", {"-x", "<server>", "Hi"}, "unknown option -x"),
	bad_usage("unknown_long_option", {"--quiet", "<server>", "Hi"}, "unknown option --quiet"),
	bad_usage("quiet_only", {"-q"}, "no server pid given", isolation::sandbox),
	bad_usage("quiet_pid_only", {"-q", "<server>"}, "no message given"),
	bad_usage("quiet_three_arguments", {"-q", "<server>", "Hi", "there"},
		  "unexpected argument \"there\""),
	bad_usage("quiet_then_help", {"-q", "--help"}, "--help takes no other arguments",
		  isolation::sandbox),
	bad_usage("wait_without_seconds", {"-w"}, "-w wants a whole number of seconds from 1",
		  isolation::sandbox),
	// The PID is taken for the seconds: no message is left.
	bad_usage("wait_seconds_missing", {"-w", "<server>", "Hi"}, "no message given"),
	bad_usage("wait_zero", {"-w", "0", "<server>", "Hi"}, "-w wants a whole number of seconds from 1"),
	bad_usage("wait_letters", {"-w", "ten", "<server>", "Hi"},
		  "-w wants a whole number of seconds from 1"),
	bad_usage("wait_negative", {"-w", "-5", "<server>", "Hi"},
		  "-w wants a whole number of seconds from 1"),
	bad_usage("wait_twice", {"-w", "3", "-w", "3", "<server>", "Hi"}, "-w given twice"),
	bad_usage("file_without_name", {"-f"}, "-f wants a file name, or - for standard input",
		  isolation::sandbox),
	bad_usage("file_and_message", {"-f", "/dev/null", "<server>", "Hi"},
		  "unexpected argument \"Hi\": -f gives the message"),
	bad_usage("file_twice", {"-f", "/dev/null", "-f", "/dev/null", "<server>"}, "-f given twice"),
	{"file_missing", {"-f", "/nonexistent/message", "<server>"}, 2, "",
	 "client: cannot read /nonexistent/message: No such file or directory\n",
	 isolation::own_session},
	{"file_is_a_directory", {"-f", "/", "<server>"}, 2, "",
	 "client: cannot read /: Is a directory\n", isolation::own_session},
	bad_usage("quiet_twice", {"-q", "-q", "<server>", "Hi"}, "-q given twice"),
	bad_usage("silent_twice", {"-n", "-q", "-n", "<server>", "Hi"}, "-n given twice"),
	// -s is the server's silence bound; the client's notices are -n.
	bad_usage("the_servers_letter", {"-s", "<server>", "Hi"}, "unknown option -s"),
	bad_usage("twice_in_one_argument", {"-qnq", "<server>", "Hi"}, "-q given twice"),
	bad_usage("unknown_in_one_argument", {"-qx", "<server>", "Hi"}, "unknown option -x"),
	bad_usage("double_dash_alone", {"--"}, "no server pid given", isolation::sandbox),
	bad_usage("double_dash_then_pid_only", {"-q", "--", "<server>"}, "no message given"),
	{"double_dash_then_negative_pid", {"-q", "--", "-5", "Hi"}, 2, "",
	 "client: invalid server pid \"-5" + bad_pid_tail, isolation::sandbox},
	{"option_after_double_dash", {"--", "-q", "Hi"}, 2, "",
	 "client: invalid server pid \"-q" + bad_pid_tail, isolation::sandbox},
	{"quiet_letters", {"-q", "abc", "Hi"}, 2, "", "client: invalid server pid \"abc" + bad_pid_tail,
	 isolation::sandbox},
	bad_pid("empty", ""),
	bad_pid("letters", "abc"),
	bad_pid("trailing_letters", "12abc"),
	bad_pid("minus_one", "-1"),
	bad_pid("zero", "0"),
	bad_pid("int_min", "-2147483648"),
	bad_pid("leading_space", " 5"),
	bad_pid("plus_sign", "+5"),
	bad_pid("over_int_max", "2147483648"),
	bad_pid("wraps_to_one", "4294967297"),
	bad_pid("twenty_digits", "99999999999999999999"),
	{"trailing_space", {"<server> ", "Hi"}, 2, "",
	 "client: invalid server pid \"<server> " + bad_pid_tail, isolation::own_session},
	// Above the kernel's largest PID, so no process has it.
	{"no_such_process", {"2147483647", "Hi"}, 2, "",
	 "client: process 2147483647 does not exist\n", isolation::sandbox},
};

INSTANTIATE_TEST_SUITE_P(client, refusal, testing::ValuesIn(refusals),
			 vx_test::case_name{});

// Asked for, the usage is an answer: standard output and status 0.
const refusal_case help_requests[] = {
	{"short", {"-h"}, 0, "<help>", "", isolation::sandbox},
	{"long", {"--help"}, 0, "<help>", "", isolation::sandbox},
	{"version", {"--version"}, 0, "client (vx) " VX_VERSION "\n", "", isolation::sandbox},
};

INSTANTIATE_TEST_SUITE_P(help, refusal, testing::ValuesIn(help_requests),
			 vx_test::case_name{});

// The help is the usage line, then a line for each option the client
// takes.
TEST(client_help, is_the_usage_line_then_each_option)
{
	ASSERT_TRUE(help_text().starts_with("usage: " VX_CLIENT_PATH " "));
	for (const char *option :
	     {"-q", "-n", "-w SECONDS", "-f FILE", "--", "-h, --help", "--version"})
		EXPECT_NE(help_text().find("\n  " + std::string(option) + " "), std::string::npos)
			<< option << " is not in the help:\n"
			<< help_text();
}

// Run as ./client from its own directory, as callers do, the usage line
// is byte for byte the one they rely on.
TEST(client_as_invoked, names_itself_as_run_in_its_directory)
{
	auto run_here = [](const std::string &args) {
		return run_in_its_directory(VX_CLIENT_PATH, args, isolation::sandbox, 30s);
	};
	exit_report bad = run_here("-x");
	EXPECT_EQ(bad.status, 2);
	EXPECT_EQ(bad.out, "usage: ./client [server pid] [message]\n");
	EXPECT_EQ(bad.err, "client: unknown option -x\n");
	exit_report version = run_here("--version");
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "client (vx) " VX_VERSION "\n");
}

// The user signals blocked while a child starts: they stay blocked in it.
class user_signals_blocked {
public:
	user_signals_blocked()
	{
		sigset_t user_signals;

		sigemptyset(&user_signals);
		sigaddset(&user_signals, SIGUSR1);
		sigaddset(&user_signals, SIGUSR2);
		sigprocmask(SIG_BLOCK, &user_signals, &old_);
	}
	~user_signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
	user_signals_blocked(const user_signals_blocked &) = delete;
	user_signals_blocked &operator=(const user_signals_blocked &) = delete;

private:
	sigset_t old_;
};

// A process that never answers may just be a server busy with the
// messages before ours; the client waits, says so, and gives up as soon
// as it is gone (here a zombie: exited, not reaped).  -q leaves out only
// the trace.
struct silent_peer_case {
	const char *name;
	std::vector<std::string> options;
	const char *trace;
};

class silent_peer : public testing::TestWithParam<silent_peer_case> {};

TEST_P(silent_peer, is_waited_for_until_it_is_gone)
{
	peer_process deaf({VX_DEAF_PEER_PATH});
	std::string deaf_pid = std::to_string(deaf.pid());
	std::string waiting = "client: waiting for server " + deaf_pid + "\n";
	std::vector<std::string> args = GetParam().options;
	args.insert(args.end(), {deaf_pid, "Hi"});
	child_process sender(client_argv("100,5000", args));

	ASSERT_TRUE(sender.wait_for_error(waiting));
	ASSERT_TRUE(deaf.signal(SIGKILL));
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, GetParam().trace);
	EXPECT_EQ(r.err, waiting + "client: server " + deaf_pid + " has exited\n");
}

const silent_peer_case silent_peers[] = {
	{"traced", {}, "1000000 (64) - [0] Hi\n"},
	{"quiet", {"-q"}, ""},
};

INSTANTIATE_TEST_SUITE_P(client, silent_peer, testing::ValuesIn(silent_peers),
			 vx_test::case_name{});

// -s silences the notices, as -q does the trace: the client that waits
// for a server that never answers says only why it gave up.
TEST(silent_client, says_its_errors_and_no_notices)
{
	peer_process deaf({VX_DEAF_PEER_PATH});
	std::string deaf_pid = std::to_string(deaf.pid());

	exit_report r = run_client({"-n", "-q", "-w", "2", deaf_pid, "Hi"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: no acknowledgement from server " + deaf_pid + " within 2 seconds\n");
	exit_report gone = run_client({"-n", "2147483647", "Hi"}, output::piped, isolation::sandbox);
	EXPECT_EQ(gone.status, 2);
	EXPECT_EQ(gone.err, "client: process 2147483647 does not exist\n");
}

TEST_F(client, gives_up_when_the_server_dies_mid_message)
{
	child_process sender({VX_CLIENT_PATH, pid(), printable_text(1000, 3)}, output::null,
			     isolation::own_session);

	ASSERT_GE(server.output(10).size(), 10u);
	ASSERT_TRUE(server.signal(SIGKILL));
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: server " + pid() + " has exited\n");
}

// The user's bound holds for every answer; past the slow answer's delay
// (five seconds, shortened here) the client says that it still waits,
// and why, when it can tell.
struct stopped_server_case {
	const char *name;
	const char *bound;
	bool from_the_start;	// stopped before the client's first bit
	const char *delays;	// the notices', as VX_NOTICE_DELAYS_MS; null: today's
	const char *err;	// "<server>" stands for its PID
};

class stopped_server : public client, public testing::WithParamInterface<stopped_server_case> {};

TEST_P(stopped_server, is_given_up_on_after_the_bound)
{
	std::unique_ptr<stopped> hold;
	if (GetParam().from_the_start)
		hold = std::make_unique<stopped>(server.pid());
	child_process sender(client_argv(GetParam().delays, {"-q", "-w", GetParam().bound, pid(),
							     printable_text(1000, 6)}),
			     output::null, isolation::own_session);

	if (!hold) {
		ASSERT_GE(server.output(10).size(), 10u);
		hold = std::make_unique<stopped>(server.pid());
	}
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, with_pid(GetParam().err, pid()));
}

// The first answer may come late on a busy machine: the rows past the
// slow notice keep the waiting notice's delay where it is unless they
// expect it.
const stopped_server_case stopped_servers[] = {
	{"one_second", "1", false, nullptr,
	 "client: no acknowledgement from server <server> within 1 second: it is stopped\n"},
	{"short_bound", "2", false, nullptr,
	 "client: no acknowledgement from server <server> within 2 seconds: it is stopped\n"},
	{"past_the_notice", "2", false, "1000,300",
	 "client: server <server> has not answered for 300 milliseconds: it is stopped\n"
	 "client: no acknowledgement from server <server> within 2 seconds: it is stopped\n"},
	// Nothing is sent to a stopped server: it may have stopped in the middle
	// of a bit left by a process that had this client's PID before.
	{"before_the_first_bit", "2", true, nullptr,
	 "client: waiting for server <server>\n"
	 "client: no turn at server <server> within 2 seconds: it is stopped\n"},
	{"before_the_first_bit_past_the_notice", "2", true, "100,300",
	 "client: waiting for server <server>\n"
	 "client: server <server> has not answered for 300 milliseconds: it is stopped\n"
	 "client: no turn at server <server> within 2 seconds: it is stopped\n"},
};

INSTANTIATE_TEST_SUITE_P(client, stopped_server, testing::ValuesIn(stopped_servers),
			 vx_test::case_name{});

// The answer came while the client could not run; the clock has run out
// meanwhile, but the answer is there.
TEST_F(client, takes_a_pending_answer_after_being_stopped_past_its_bound)
{
	// Quiet, so that it goes fast; long enough to be on its way still when
	// the test, on a loaded machine, comes to hold it.
	std::string text = printable_text(30000, 7);
	// A bound no longer than the client is held stopped below.
	child_process sender({VX_CLIENT_PATH, "-q", "-w", "3", pid(), text}, output::null,
			     isolation::own_session);

	ASSERT_GE(server.output(10).size(), 10u);
	std::unique_ptr<stopped> hold_client;
	{
		// The server held, the client's bit in flight (or the next one,
		// sent at once) waits for an answer the server owes, and the
		// client sleeps until it comes: nothing is there for it to take
		// when it is stopped in turn.
		stopped hold_server(server.pid());
		ASSERT_TRUE(eventually([&] { return asleep_in(sender.pid(), SYS_rt_sigtimedwait); }));
		hold_client = std::make_unique<stopped>(sender.pid());
	}
	// The server goes on and answers; the answer waits at the stopped client.
	ASSERT_TRUE(eventually([&] { return signal_pending(sender.pid(), SIGUSR1); }));
	// Past the bound: the condition under test, not a wait for it.  The
	// answer's bit was sent before the client was stopped, so its
	// deadline has passed once the bound has.
	sleep(3);
	hold_client.reset();
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(text.size() + 1), delivered(text));
}

TEST_F(client, a_killed_client_does_not_spoil_the_next_message)
{
	std::string text = printable_text(1000, 4);
	{
		child_process doomed({VX_CLIENT_PATH, pid(), text}, output::null, isolation::own_session);
		ASSERT_GE(server.output(10).size(), 10u);
	}	// killed and reaped here, in the middle of a character or not
	// Its last bit may still be pending, and would swallow a first bit
	// of the same kind.
	ASSERT_TRUE(server.wait_idle());
	exit_report r = run_client({pid(), "Hi"});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string got = server.output();
	ASSERT_TRUE(got.ends_with(delivered("Hi")));
	got.resize(got.size() - 3);
	// The cut record is closed with a zero byte of its own.
	ASSERT_TRUE(got.ends_with('\0')) << got;
	got.pop_back();
	EXPECT_GE(got.size(), 10u);
	EXPECT_TRUE(text.starts_with(got)) << got;
}

// Each stray comes while the server is stopped and the client has no
// acknowledgement pending, so it cannot merge with one: taking a SIGUSR1
// as an acknowledgement would put a second bit in flight, a SIGUSR2 as the
// server's refusal would give up a message that is being delivered.
TEST_F(client, ignores_signals_from_a_third_process)
{
	std::string text = printable_text(200, 5);
	child_process sender({VX_CLIENT_PATH, pid(), text}, output::null, isolation::own_session);
	pid_t client_pid = sender.pid();

	ASSERT_GT(client_pid, 0);
	ASSERT_GE(server.output(1).size(), 1u);
	for (int round = 0; round < 3; round++) {
		stopped hold(server.pid());
		for (int sig : {SIGUSR1, SIGUSR2}) {
			ASSERT_TRUE(eventually([&] { return !signal_pending(client_pid, sig); }));
			ASSERT_EQ(kill(client_pid, sig), 0);
			ASSERT_TRUE(eventually([&] { return !signal_pending(client_pid, sig); }));
			// Queued, it may claim to come from the server itself.
			ASSERT_EQ(forge(client_pid, sig, server.pid()), 0);
			ASSERT_TRUE(eventually([&] { return !signal_pending(client_pid, sig); }));
		}
	}
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(text.size() + 1), delivered(text));
}

// A process's status file grows with its supplementary groups, far past a
// page: our server with hundreds of them is still known for one, running
// and stopped (then the client gives up after its bound, nothing sent).
TEST(many_groups, the_server_is_still_known_for_one)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can give a process groups of its choice";
	std::string groups;
	for (int g = 100000; g < 100600; g++)
		groups += (groups.empty() ? "" : ",") + std::to_string(g);
	server_process server(nullptr, {}, {"setpriv", "--groups", groups});
	std::string pid = std::to_string(server.pid());
	ASSERT_GT(proc_status(server.pid(), "Groups").size(), 4096u);

	exit_report r = run_client({"-q", pid, "Hi"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(3), delivered("Hi"));

	stopped hold(server.pid());
	r = run_client({"-q", "-w", "2", pid, "Hi"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(r.err.find("not a server"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find(" within 2 seconds"), std::string::npos) << r.err;
}

// A server run by a user who may neither signal the client nor see its
// descriptors hears its bit and cannot tell whether it comes from our
// client, whose text is escaped: it refuses the message and says why, and
// the client says why it hears nothing.
TEST(other_user, a_server_that_may_not_answer_says_so_and_so_does_the_client)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "only root can run a server as another user";
	server_process server(nullptr, {},
			      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
	std::string pid = std::to_string(server.pid());

	child_process sender({VX_CLIENT_PATH, "-q", "-w", "3", pid, "Hi"});
	std::string sender_pid = std::to_string(sender.pid());
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("client: server " + pid +
			     " runs as another user and may not be allowed to answer this client\n"),
		  std::string::npos)
		<< r.err;
	std::string cut = "server: cannot tell whether sender " + sender_pid +
			  " is our client, whose text comes escaped: Permission denied; sender "
			  "refused\n";
	EXPECT_EQ(server.errors(cut), cut);
}

// Where the kernel or a sandbox has no pidfds, both sides follow each other
// by number, say so once, and the message still arrives.
TEST(no_pidfds, the_message_still_arrives)
{
	placement without = {};
	without.no_pidfds = true;
	server_process server(nullptr, without);
	std::string pid = std::to_string(server.pid());

	child_process sender(placed(without, {VX_CLIENT_PATH, "-q", pid, "Hello"}));
	exit_report r = sender.finish();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "client: no pidfds here: server " + pid + " is followed by its PID\n");
	EXPECT_EQ(server.output(6), delivered("Hello"));
	const std::string said = "server: no pidfds here: senders are followed by their PIDs\n";
	EXPECT_EQ(server.errors(said), said);
}

// A process that would be killed by a user signal, or that ignores them,
// is no server: the client sends it nothing.  One that blocks them may be
// a server busy with another message, and is waited for.
struct target_case {
	const char *name;
	const char *setup;	// shell commands run before exec sleep
	bool blocks;		// started with both user signals blocked
	int status;
	const char *err;	// "<server>" stands for the target's PID
};

class target : public testing::TestWithParam<target_case> {};

child_process start_target(const target_case &c)
{
	std::vector<std::string> argv = {"sh", "-c", std::string(c.setup) + " exec sleep 600"};

	if (!c.blocks)
		return child_process(argv);
	user_signals_blocked blocked;
	return child_process(argv);
}

TEST_P(target, is_refused_unless_it_takes_the_user_signals)
{
	child_process process = start_target(GetParam());
	std::string target_pid = std::to_string(process.pid());
	auto asleep = [&] {
		return proc_status(process.pid(), "Name") == "sleep" &&
		       proc_status(process.pid(), "State").starts_with("S");
	};
	ASSERT_TRUE(eventually(asleep));

	exit_report r = run_client({"-q", "-w", "2", target_pid, "Hi"});
	EXPECT_EQ(r.status, GetParam().status);
	EXPECT_EQ(r.err, with_pid(GetParam().err, target_pid));
	// A target killed would be a zombie, never asleep again.
	EXPECT_TRUE(eventually(asleep, 5s)) << "the target was hurt";
	EXPECT_FALSE(signal_pending(process.pid(), SIGUSR1) || signal_pending(process.pid(), SIGUSR2));
}

const target_case targets[] = {
	{"default_action", "", false, 2,
	 "client: process <server> would be killed by SIGUSR1: not a server\n"},
	{"ignores_both", "trap '' USR1 USR2;", false, 2,
	 "client: process <server> ignores SIGUSR1: not a server\n"},
	{"ignores_the_zero_bit_only", "trap '' USR2;", false, 2,
	 "client: process <server> would be killed by SIGUSR1: not a server\n"},
	{"ignores_the_one_bit_only", "trap '' USR1;", false, 2,
	 "client: process <server> ignores SIGUSR1: not a server\n"},
	// It would keep a bit pending until it unblocked the signal, and then
	// die of it: it is refused, and nothing is left pending at it.
	{"blocks_both", "", true, 2,
	 "client: cannot tell whether process <server> would survive SIGUSR1: it blocks the signal "
	 "in every thread and waits for it nowhere; nothing sent\n"},
};

INSTANTIATE_TEST_SUITE_P(client, target, testing::ValuesIn(targets), vx_test::case_name{});

// A message kept in a file, or given on standard input, is sent under the
// same rules as one given as an argument, and is not bound by the
// kernel's limit on an argument's length.
class message_file : public client {
protected:
	void SetUp() override
	{
		std::string made = scratch_name("vx-message");
		int fd = mkstemp(made.data());
		ASSERT_GE(fd, 0);
		close(fd);
		path_ = made;
	}
	void TearDown() override { unlink(path_.c_str()); }

	void write_file(const std::string &text)
	{
		std::ofstream(path_, std::ios::binary) << text;
	}

	std::string path_;
};

TEST_F(message_file, is_sent_from_a_file_and_from_standard_input)
{
	std::string text = printable_text(300, 8) + "\nand a second line\n";
	write_file(text);

	exit_report r = run_client({"-q", "-f", path_, pid()});
	EXPECT_EQ(r.status, 0) << r.err;
	child_process piped({"sh", "-c", "exec \"$0\" -f - -q \"$1\" < \"$2\"", VX_CLIENT_PATH, pid(),
			     path_},
			    output::piped, isolation::own_session);
	exit_report from_input = piped.finish();
	EXPECT_EQ(from_input.status, 0) << from_input.err;
	EXPECT_EQ(server.output(2 * (text.size() + 1)), delivered(text) + delivered(text));
}

TEST_F(message_file, with_a_zero_byte_is_refused_with_its_offset)
{
	write_file(std::string("ab\0cd", 5));
	exit_report r = run_client({"-f", path_, pid()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "client: message byte at offset 2 is a zero byte\n");
	expect_nothing_before_ok();
}

// Our server takes a file's bytes beyond ASCII as it takes an argument's.
TEST_F(message_file, beyond_ascii_reaches_our_server_byte_for_byte)
{
	write_file("abc\xe9 \xe2\x9c\x93");
	exit_report r = run_client({"-q", "-f", path_, pid()});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(9), delivered("abc\xe9 \xe2\x9c\x93"));
}

// Whether execve refuses text as an argument: false, which would end with
// 1 had it run, is never started.
bool refused_as_an_argument(const std::string &text)
{
	forked child([&](forked &) {
		execlp("false", "false", text.c_str(), static_cast<char *>(nullptr));
		return errno == E2BIG;
	});
	return child.finish() == 0;
}

// Just longer than the kernel takes as one argument: 32 pages, its zero
// byte included.  The client takes it whole: the trace of its first
// character holds, line for line, the rest of the message from there,
// every byte of the file, and the server has that character.  How far the
// bits go from there is no matter of the length: every message is sent
// the same way, and at about 150,000 bits a second the whole of this one
// would take the test six seconds.
TEST_F(message_file, longer_than_an_argument_can_be_is_taken_whole)
{
	std::string text = printable_text(32 * static_cast<size_t>(sysconf(_SC_PAGESIZE)), 9);
	ASSERT_TRUE(refused_as_an_argument(text)) << "the kernel takes it as one argument";
	write_file(text);
	std::string first_character;
	for (int mask = 64; mask; mask >>= 1) {
		std::string binary;
		for (int bit = mask; bit; bit >>= 1)
			binary += bit == mask ? '1' : '0';
		first_character += binary + " (" + std::to_string(mask) + ") - [0] " + text + "\n";
	}
	child_process sender({VX_CLIENT_PATH, "-f", path_, pid()}, output::piped,
			     isolation::own_session);

	EXPECT_TRUE(sender.read_until([&] { return sender.out().size() >= first_character.size(); },
				      child_process::clock::now() + 60s))
		<< sender.err();
	EXPECT_TRUE(sender.out().substr(0, first_character.size()) == first_character)
		<< "the trace of the first character is not the whole text seven times";
	EXPECT_EQ(server.output(1), text.substr(0, 1));
}

// Long enough that the trace, growing with the square of the length, would
// pass a gigabyte.
TEST_F(client, quiet_sends_a_long_message_whole_and_writes_nothing)
{
	std::string text = printable_text(20000, 6);
	exit_report r = run_client({"-q", pid(), text}, output::piped);

	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(server.output(text.size() + 1, 60s), delivered(text));
}

} // namespace
