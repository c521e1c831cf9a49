// A user who pokes at the server by hand, from a shell on a terminal,
// sends it one bit of each kind with the shell's own kill, and keeps the
// shell: the server's answer would kill it (dash leaves SIGUSR1 at its
// default) or have it kill itself (bash catches the terminating signals
// only to die of them, as many scripts do with trap).  The server drops
// each bit unanswered, says so in one line, and serves the next client.

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "proc_status.h"
#include "pty_shell.h"
#include "server_process.h"

namespace {

using vx_test::PrintTo;

// Every catchable signal whose default ends the process, each trapped to
// be raised again with its default: a clean-up-and-die script.
const char re_raising_script[] =
	"for s in HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM XCPU XFSZ VTALRM "
	"PROF SYS; do trap \"trap - $s; kill -s $s \\$\\$\" $s; done; echo ready; "
	"while read -r line; do eval \"$line\"; done";

struct shell_sender_case {
	const char *name;
	std::vector<std::string> argv;
	int caught_when_ready;	// a signal it is seen to catch once it reads its terminal
	const char *dropped;	// the server's words after "server: sender PID"
};

constexpr const char *caught_with_all =
	" catches SIGUSR1 with nearly every other signal, as a shell does: its bit dropped unanswered";

bool catches(pid_t pid, int sig)
{
	std::string hex = proc_status(pid, "SigCgt");

	return !hex.empty() && (std::stoull(hex, nullptr, 16) >> (sig - 1) & 1);
}

size_t count_of(const std::string &text, const std::string &line)
{
	size_t count = 0;

	for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
		count++;
	return count;
}

class shell_sender : public testing::TestWithParam<shell_sender_case> {};

TEST_P(shell_sender, lives_and_the_server_goes_on_serving)
{
	const shell_sender_case &c = GetParam();
	if (find_in_path(c.argv.at(0)).empty())
		GTEST_SKIP() << c.argv[0] << " is not installed";
	server_process server;
	pty_shell shell(c.argv);
	ASSERT_TRUE(eventually([&] {
		return !shell.screen().empty() && proc_status(shell.pid(), "State").starts_with("S") &&
		       catches(shell.pid(), c.caught_when_ready);
	})) << shell.screen();
	std::string server_pid = std::to_string(server.pid());
	std::string line = "server: sender " + std::to_string(shell.pid()) + c.dropped + "\n";

	// One at a time: two bits pending together would be a refusal instead.
	size_t sent = 0;
	for (const char *kind : {"USR1", "USR2"}) {
		ASSERT_TRUE(shell.type(std::string("kill -") + kind + " " + server_pid));
		sent++;
		ASSERT_TRUE(eventually([&] { return count_of(server.errors("", 0ms), line) == sent; }))
			<< server.errors("", 0ms) << shell.screen();
	}
	ASSERT_TRUE(shell.type("echo alive-$((6*7))"));

	EXPECT_TRUE(eventually([&] { return shell.screen().find("alive-42") != std::string::npos; }))
		<< "the shell did not answer: " << proc_status(shell.pid(), "State") << shell.screen();
	EXPECT_FALSE(signal_pending(shell.pid(), SIGUSR1) || signal_pending(shell.pid(), SIGUSR2));
	exit_report r = run_client({"-q", server_pid, "still served"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(13), std::string("still served\0", 13));
	EXPECT_EQ(server.errors(), line + line);
}

const shell_sender_case shell_senders[] = {
	{"interactive_bash", {"bash", "--norc", "--noprofile", "-i"}, SIGUSR1, caught_with_all},
	// Held in doubt first: a sender on its way into its wait may not show
	// yet how it takes the answer.
	{"interactive_dash", {"dash", "-i"}, SIGINT,
	 " would be killed by SIGUSR1: its bit dropped unanswered"},
	{"re_raising_script", {"bash", "--norc", "--noprofile", "-c", re_raising_script}, SIGUSR1,
	 caught_with_all},
};

INSTANTIATE_TEST_SUITE_P(server, shell_sender, testing::ValuesIn(shell_senders),
			 vx_test::case_name{});

} // namespace
