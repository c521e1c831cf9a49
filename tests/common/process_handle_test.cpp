#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "forked.h"
#include "process_handle.h"
#include "proc_status.h"

namespace {

// A child of the test's own that waits for the word to exit.
struct waiting_child {
	forked child{[](forked &self) { return self.hear(60s); }};
};

TEST(process_handle, follows_a_process_until_it_exits_zombie_included)
{
	waiting_child c;
	t_process p = follow(c.child.pid());

	ASSERT_TRUE(is_followed(p));
	EXPECT_GE(p.pidfd, 0);
	EXPECT_FALSE(has_exited(p));
	c.child.tell();
	// Not reaped yet: a zombie has exited all the same.
	EXPECT_TRUE(eventually([&] { return has_exited(p); }));
	release(p);
	EXPECT_FALSE(is_followed(p));
}

TEST(process_handle, a_signal_through_the_pidfd_reaches_only_that_process)
{
	waiting_child c;
	t_process p = follow(c.child.pid());

	ASSERT_TRUE(is_followed(p));
	// SIGCONT: harmless to a process that is not stopped.
	EXPECT_TRUE(send_signal(p, SIGCONT));
	c.child.kill_and_reap();
	// Its PID may be anyone's now; the pidfd still names the dead child.
	EXPECT_TRUE(has_exited(p));
	EXPECT_FALSE(send_signal(p, SIGCONT));
	EXPECT_EQ(errno, ESRCH);
	release(p);
}

TEST(process_handle, follows_nobody_at_a_pid_of_zero_or_below_or_one_that_is_gone)
{
	for (pid_t pid : {0, -1}) {
		t_process p = follow(pid);
		EXPECT_FALSE(is_followed(p));
		EXPECT_EQ(errno, ESRCH);
	}
	waiting_child c;
	pid_t gone = c.child.pid();
	c.child.kill_and_reap();
	t_process p = follow(gone);
	if (is_followed(p))	// the PID went to another process meanwhile
		release(p);
	else
		EXPECT_EQ(errno, ESRCH);
}

} // namespace
