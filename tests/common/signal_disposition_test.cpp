/*
 * Checks how a process is judged to take SIGUSR1 and SIGUSR2 before either is sent to it. The
 * table tests hand made-up signal masks to disposition_of, so each kind of process is judged
 * without running one. The later tests call signal_disposition on live processes: children asleep
 * in sigwait, whose masks alone would mislead, and a parent looked at by a child that cannot open
 * files. Each user signal is judged by itself, as one process may take the first and die of the
 * second.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <initializer_list>
#include <vector>

#include "case_names.h"
#include "forked.h"
#include "proc_status.h"
#include "signal_disposition.h"

namespace {

using vx_test::PrintTo;

// Builds a mask laid out as in /proc, where signal n is bit n - 1. SIGUSR1 and SIGUSR2, 10 and 12
// on x86 and Arm, give 0x200 | 0x800 = 0xa00. Signals count from 1; a zero would shift by a
// negative amount.
signal_set set_of(std::initializer_list<int> signals)
{
	signal_set set = 0;

	for (int sig : signals)
		set |= signal_set{1} << (sig - 1);
	return set;
}

// The masks as /proc showed them for processes of each kind, waiting.
struct disposition_case {
	const char *name;
	signal_set blocked, ignored, caught;
	bool waiting;		// asleep in sigtimedwait, or holding a signalfd
	disposition usr1, usr2;
};

class judged : public testing::TestWithParam<disposition_case> {};

TEST_P(judged, as_the_masks_say)
{
	const disposition_case &c = GetParam();
	process_status status = {};

	// Without this flag the masks are not believed and the answer would be cannot_tell, as a test
	// below shows.
	status.has_signals = true;
	status.blocked = c.blocked;
	status.ignored = c.ignored;
	status.caught = c.caught;
	EXPECT_EQ(disposition_of(status, SIGUSR1, c.waiting), c.usr1);
	EXPECT_EQ(disposition_of(status, SIGUSR2, c.waiting), c.usr2);
}

// These sets are filled at start-up in the order they stand, and the table below copies them, so
// they must stay above it.
const signal_set user_signals = set_of({SIGUSR1, SIGUSR2});
// Handlers a sanitizer adds to a program for its own reports; they must not make our server look
// like a shell that catches everything.
const signal_set sanitizer_faults = set_of({SIGSEGV, SIGBUS, SIGFPE});
// An interactive bash: handlers that clean up and re-raise, the job
// control signals ignored.
const signal_set bash_caught = set_of({SIGHUP, SIGINT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
				       SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGXCPU,
				       SIGXFSZ, SIGVTALRM, SIGWINCH, SIGSYS});
const signal_set bash_ignored = set_of({SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU});
// SIGKILL is left out, as no process can catch it.
const signal_set every_terminating =
	set_of({SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
		SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
		SIGIO, SIGPWR, SIGSYS});

// Some rows differ in one thing only. With all masks empty, waiting turns dies into takes; with
// both signals blocked and uncaught, it turns blocks into takes. Six caught signals still pass for
// a peer, while the eighteen of bash make catches_all, and that verdict holds even where the
// signals are blocked. The last row ignores SIGUSR1 alone and still dies of SIGUSR2.
const disposition_case disposition_cases[] = {
	{"our_server", user_signals, 0, user_signals, false, disposition::takes, disposition::takes},
	{"our_server_sanitized", user_signals, 0, user_signals | sanitizer_faults, false,
	 disposition::takes, disposition::takes},
	{"siginfo_peer_that_cleans_up_on_term_and_hup", 0, 0,
	 user_signals | set_of({SIGINT, SIGTERM, SIGHUP, SIGPIPE}), false, disposition::takes,
	 disposition::takes},
	{"sigwaitinfo_peer_asleep", 0, 0, 0, true, disposition::takes, disposition::takes},
	{"signalfd_peer", user_signals, 0, 0, true, disposition::takes, disposition::takes},
	{"blocks_them_and_waits_for_neither", user_signals, 0, 0, false, disposition::blocks,
	 disposition::blocks},
	{"interactive_bash", 0, bash_ignored, bash_caught, false, disposition::catches_all,
	 disposition::catches_all},
	{"cleanup_and_reraise", 0, 0, every_terminating, false, disposition::catches_all,
	 disposition::catches_all},
	{"catch_all_that_blocks_them", user_signals, 0, every_terminating, false,
	 disposition::catches_all, disposition::catches_all},
	{"sleep", 0, 0, 0, false, disposition::dies, disposition::dies},
	{"interactive_dash", 0, set_of({SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTOU, SIGXFSZ}),
	 set_of({SIGINT, SIGCHLD}), false, disposition::dies, disposition::dies},
	{"ignores_the_one_bit", 0, set_of({SIGUSR1}), 0, false, disposition::ignores,
	 disposition::dies},
};

INSTANTIATE_TEST_SUITE_P(signal_disposition, judged, testing::ValuesIn(disposition_cases),
			 vx_test::case_name{});

TEST(signal_disposition, says_nothing_sure_without_the_signal_lines)
{
	// Its masks are all zero, the same as those of the sleep row, which dies: only has_signals
	// tells nothing read from nothing set.
	process_status unread = {};
	process_status kernel = {};

	// has_signals is false here too, so being a kernel thread must be settled before the missing
	// lines are.
	kernel.kernel_thread = true;
	EXPECT_EQ(disposition_of(unread, SIGUSR1, false), disposition::cannot_tell);
	EXPECT_EQ(disposition_of(kernel, SIGUSR1, false), disposition::kernel_thread);
}

// A wait in sigwait shows every signal it waits for as unblocked, and so
// looks like the default action: the set it waits for, in its memory,
// tells which.  Each process blocks what it waits for, and leaves the
// rest at its default.
struct waiter_case {
	const char *name;
	std::vector<int> waits_for;
	disposition usr1, usr2;
};

class asleep_in_sigwait : public testing::TestWithParam<waiter_case> {};

// True once the process sleeps inside the kernel's sigtimedwait, which also serves sigwait. A file
// that cannot be read leaves the name empty and gives false, so a caller can simply ask again.
bool asleep_in_wait(pid_t pid)
{
	std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
	std::string where;

	std::getline(wchan, where);
	return proc_status(pid, "State").starts_with("S") && where.find("sigtimedwait") != std::string::npos;
}

TEST_P(asleep_in_sigwait, takes_only_what_it_waits_for)
{
	const waiter_case &c = GetParam();
	forked waiter([&](forked &self) {
		sigset_t set;
		int sig;
		sigemptyset(&set);
		for (int waited : c.waits_for)
			sigaddset(&set, waited);
		// Blocked before the parent hears anything: sigwait needs its signals blocked, or one that
		// came early would take its default action.
		sigprocmask(SIG_BLOCK, &set, nullptr);
		self.tell();
		return sigwait(&set, &sig) == 0;
	});
	ASSERT_TRUE(waiter.hear());
	// The child's word comes just before it calls sigwait, so hearing it does not prove it is
	// asleep; a look in between would see the ordinary masks and test nothing.
	ASSERT_TRUE(eventually([&] { return asleep_in_wait(waiter.pid()); }, 10s));
	EXPECT_EQ(signal_disposition(waiter.pid(), SIGUSR1).seen, c.usr1);
	EXPECT_EQ(signal_disposition(waiter.pid(), SIGUSR2).seen, c.usr2);
}

// SIGTERM alone is the telling row: the process is asleep in sigwait, yet either user signal would
// kill it, so being asleep there is not enough to count as taking them.
const waiter_case waiter_cases[] = {
	{"for_sigterm_alone", {SIGTERM}, disposition::dies, disposition::dies},
	{"for_sigusr1_alone", {SIGUSR1}, disposition::takes, disposition::dies},
	{"for_both", {SIGUSR1, SIGUSR2}, disposition::takes, disposition::takes},
};

INSTANTIATE_TEST_SUITE_P(signal_disposition, asleep_in_sigwait, testing::ValuesIn(waiter_cases),
			 vx_test::case_name{});

// Without a descriptor for /proc nothing is known, and nothing is let through.
TEST(signal_disposition, cannot_tell_without_a_descriptor)
{
	// The child looks at its parent, the test itself, which is surely alive, so only the lack of
	// descriptors can spoil the look.
	forked short_of_descriptors([](forked &) {
		struct rlimit limit;
		getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = 0;
		if (setrlimit(RLIMIT_NOFILE, &limit) == -1)
			return false;
		// The verdict carries the errno of the failed look beside its answer, so EMFILE can be
		// told from a process that has gone.
		verdict seen = signal_disposition(getppid(), SIGUSR1);
		return seen.seen == disposition::cannot_tell && seen.err == EMFILE &&
		       is_at_rest(getppid()).is == found::cannot_tell &&
		       is_pending(getppid(), SIGUSR1).is == found::cannot_tell;
	});
	EXPECT_EQ(short_of_descriptors.finish(), 0);
}

} // namespace
