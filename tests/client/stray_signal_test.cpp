#include <csignal>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "proc_status.h"
#include "server_process.h"
#include "stopped.h"

namespace {

using vx_test::PrintTo;

// A SIGUSR1 or SIGUSR2 from a stranger (here the test itself) says nothing
// to a client before its first bit: whenever it comes, the message is
// delivered whole.  (Strays in the middle of a message: client_test.cpp.)
enum class moment { before_joining, in_line, before_first_bit };

struct stray_case {
	const char *name;
	moment when;
	int sig;
};

class stray : public testing::TestWithParam<stray_case> {};

// Asleep between its looks at a server that has not taken every bit sent
// to it yet: a client that has its turn and waits to send its first bit.
bool waits_for_the_server(pid_t client)
{
	long call = system_call_in(client);

	return call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

void send_stray(pid_t pid, int sig)
{
	ASSERT_GT(pid, 0);
	ASSERT_EQ(kill(pid, sig), 0);
	ASSERT_TRUE(eventually([&] { return signal_pending(pid, sig); }));
}

const std::string text = "Hello, stray";

// Started with the user signals blocked, as the client keeps them, and
// the stray already pending when it execs.
int deliver_with_stray_before_joining(const std::string &server_pid, int sig)
{
	forked child([&](forked &self) {
		sigset_t user;
		sigemptyset(&user);
		sigaddset(&user, SIGUSR1);
		sigaddset(&user, SIGUSR2);
		sigprocmask(SIG_BLOCK, &user, nullptr);
		self.tell();
		if (!self.hear())
			return false;
		execl(VX_CLIENT_PATH, VX_CLIENT_PATH, "-q", server_pid.c_str(), text.c_str(),
		      static_cast<char *>(nullptr));
		return false;
	});
	EXPECT_TRUE(child.hear());
	send_stray(child.pid(), sig);
	child.tell();
	return child.finish();
}

TEST_P(stray, changes_nothing_before_the_first_bit)
{
	const stray_case &c = GetParam();
	server_process server;
	std::string pid = std::to_string(server.pid());

	switch (c.when) {
	case moment::before_joining:
		EXPECT_EQ(deliver_with_stray_before_joining(pid, c.sig), 0);
		EXPECT_EQ(server.output(text.size() + 1), text + '\0');
		return;
	case moment::in_line: {
		// The first client takes its turn and waits for the stopped server
		// to be at rest: the second waits in line behind it for as long as
		// the server stays stopped, however slow the machine.
		const std::string ahead = "ahead of the stray";
		auto hold = std::make_unique<stopped>(server.pid());
		child_process first({VX_CLIENT_PATH, "-q", pid, ahead}, output::null);
		ASSERT_TRUE(eventually([&] { return waits_for_the_server(first.pid()); }))
			<< "the first client was never seen holding its turn";
		child_process second({VX_CLIENT_PATH, "-q", pid, text}, output::null);
		ASSERT_TRUE(eventually([&] { return system_call_in(second.pid()) == SYS_fcntl; }))
			<< "the second client was never seen waiting in line";
		send_stray(second.pid(), c.sig);
		hold.reset();
		EXPECT_EQ(first.finish().status, 0);
		exit_report r = second.finish();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(server.output(ahead.size() + text.size() + 2),
			  ahead + '\0' + text + '\0');
		return;
	}
	case moment::before_first_bit: {
		// A stopped server is never sent a first bit: the client waits for
		// it to be at rest, its turn taken.
		auto hold = std::make_unique<stopped>(server.pid());
		child_process sender({VX_CLIENT_PATH, "-q", pid, text}, output::null);
		ASSERT_TRUE(eventually([&] { return waits_for_the_server(sender.pid()); }))
			<< "the client was never seen waiting for the server to be ready";
		send_stray(sender.pid(), c.sig);
		hold.reset();
		exit_report r = sender.finish();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(server.output(text.size() + 1), text + '\0');
		return;
	}
	}
}

const stray_case stray_cases[] = {
	{"sigusr1_before_joining", moment::before_joining, SIGUSR1},
	{"sigusr2_before_joining", moment::before_joining, SIGUSR2},
	{"sigusr1_in_line", moment::in_line, SIGUSR1},
	{"sigusr2_in_line", moment::in_line, SIGUSR2},
	{"sigusr1_before_the_first_bit", moment::before_first_bit, SIGUSR1},
	{"sigusr2_before_the_first_bit", moment::before_first_bit, SIGUSR2},
};

INSTANTIATE_TEST_SUITE_P(client, stray, testing::ValuesIn(stray_cases), vx_test::case_name{});

} // namespace
