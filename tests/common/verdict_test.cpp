#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <initializer_list>
#include <vector>

#include <sys/syscall.h>

#include "case_names.h"
#include "empty_handler.h"
#include "fd_capture.h"
#include "forked.h"
#include "proc_status.h"
#include "verdict.h"

namespace {

using vx_test::PrintTo;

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

	status.has_signals = true;
	status.blocked = c.blocked;
	status.ignored = c.ignored;
	status.caught = c.caught;
	EXPECT_EQ(disposition_of(status, SIGUSR1, c.waiting), c.usr1);
	EXPECT_EQ(disposition_of(status, SIGUSR2, c.waiting), c.usr2);
}

const signal_set user_signals = set_of({SIGUSR1, SIGUSR2});
const signal_set sanitizer_faults = set_of({SIGSEGV, SIGBUS, SIGFPE});
// An interactive bash: handlers that clean up and re-raise, the job
// control signals ignored.
const signal_set bash_caught = set_of({SIGHUP, SIGINT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
				       SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGCHLD, SIGXCPU,
				       SIGXFSZ, SIGVTALRM, SIGWINCH, SIGSYS});
const signal_set bash_ignored = set_of({SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU});
const signal_set every_terminating =
	set_of({SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
		SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
		SIGIO, SIGPWR, SIGSYS});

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

INSTANTIATE_TEST_SUITE_P(verdict, judged, testing::ValuesIn(disposition_cases),
			 vx_test::case_name{});

TEST(verdict, says_nothing_sure_without_the_signal_lines)
{
	process_status unread = {};
	process_status kernel = {};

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
		sigprocmask(SIG_BLOCK, &set, nullptr);
		self.tell();
		return sigwait(&set, &sig) == 0;
	});
	ASSERT_TRUE(waiter.hear());
	ASSERT_TRUE(eventually([&] { return asleep_in_wait(waiter.pid()); }, 10s));
	EXPECT_EQ(signal_disposition(waiter.pid(), SIGUSR1).seen, c.usr1);
	EXPECT_EQ(signal_disposition(waiter.pid(), SIGUSR2).seen, c.usr2);
}

const waiter_case waiter_cases[] = {
	{"for_sigterm_alone", {SIGTERM}, disposition::dies, disposition::dies},
	{"for_sigusr1_alone", {SIGUSR1}, disposition::takes, disposition::dies},
	{"for_both", {SIGUSR1, SIGUSR2}, disposition::takes, disposition::takes},
};

INSTANTIATE_TEST_SUITE_P(verdict, asleep_in_sigwait, testing::ValuesIn(waiter_cases),
			 vx_test::case_name{});

// Without a descriptor for /proc nothing is known, and nothing is let through.
TEST(verdict, cannot_tell_without_a_descriptor)
{
	forked short_of_descriptors([](forked &) {
		struct rlimit limit;
		getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = 0;
		if (setrlimit(RLIMIT_NOFILE, &limit) == -1)
			return false;
		verdict seen = signal_disposition(getppid(), SIGUSR1);
		return seen.seen == disposition::cannot_tell && seen.err == EMFILE &&
		       is_at_rest(getppid()).is == found::cannot_tell &&
		       is_pending(getppid(), SIGUSR1).is == found::cannot_tell;
	});
	EXPECT_EQ(short_of_descriptors.finish(), 0);
}

// ---- The rules ------------------------------------------------------------

// What each program makes of each disposition, and what the client says
// when it refuses process 42 by how it takes SIGUSR1 (a look that could
// not tell failing with EMFILE).
struct rule_case {
	const char *name;
	disposition seen;
	client_verdict client;
	std::string line;	// the client's refusal; "" when it says none here
	server_verdict server;
	bool told;		// of a refusal, with SIGUSR2
};

class rule : public testing::TestWithParam<rule_case> {};

TEST_P(rule, says_what_each_program_makes_of_the_look)
{
	const rule_case &c = GetParam();
	const disposition_rule &row = rule_of(c.seen);

	EXPECT_EQ(row.seen, c.seen);
	EXPECT_EQ(row.client, c.client);
	EXPECT_EQ(row.server, c.server);
	EXPECT_EQ(row.told, c.told);
	if (c.line.empty())
		return;
	target_verdict judged = {row.client, &row, SIGUSR1, 0, EMFILE};
	EXPECT_EQ(capture_fd(2, [&] { say_refusal("client", 42, judged); }), "client: " + c.line + "\n");
}

const rule_case rule_cases[] = {
	{"takes", disposition::takes, client_verdict::sends, "", server_verdict::answers, true},
	{"blocks", disposition::blocks, client_verdict::sends, "", server_verdict::looks_again, false},
	{"cannot_tell", disposition::cannot_tell, client_verdict::cannot_tell,
	 "cannot tell whether process 42 would survive SIGUSR1: Too many open files; nothing sent",
	 server_verdict::looks_again, false},
	{"dies", disposition::dies, client_verdict::refuses,
	 "process 42 would be killed by SIGUSR1: not a server", server_verdict::looks_again, false},
	{"catches_all", disposition::catches_all, client_verdict::refuses,
	 "process 42 catches SIGUSR1 with nearly every other signal, as a shell does: not a server",
	 server_verdict::answers, false},
	{"ignores", disposition::ignores, client_verdict::refuses,
	 "process 42 ignores SIGUSR1: not a server", server_verdict::drops, false},
	{"kernel_thread", disposition::kernel_thread, client_verdict::refuses,
	 "process 42 is a kernel thread: not a server", server_verdict::drops, false},
	{"gone", disposition::gone, client_verdict::gone, "", server_verdict::drops, false},
};

INSTANTIATE_TEST_SUITE_P(verdict, rule, testing::ValuesIn(rule_cases), vx_test::case_name{});

TEST(verdict, has_one_row_for_each_disposition_and_each_mark)
{
	EXPECT_EQ(std::size(rule_cases), std::size(disposition_rules));
	for (int d = 0; d <= static_cast<int>(disposition::gone); d++)
		EXPECT_EQ(rule_of(static_cast<disposition>(d)).seen, static_cast<disposition>(d));
	for (int m = 0; m <= static_cast<int>(mark::cannot_tell); m++)
		EXPECT_EQ(rule_of(static_cast<mark>(m)).is, static_cast<mark>(m));
}

// The client's verdict on a process of its own, by the mark it found
// there and how the process takes the user signals; "<pid>" in the line
// stands for its PID.
enum class target_kind { takes_them, dies_of_them, has_exited };

struct target_case {
	const char *name;
	mark found;
	target_kind kind;
	client_verdict is;
	std::string line;	// "" when the client sends, or goes on to say it has gone
};

class target : public testing::TestWithParam<target_case> {};

forked target_process(target_kind kind)
{
	return forked([kind](forked &self) {
		if (kind == target_kind::takes_them) {
			signal(SIGUSR1, empty_handler<int>);
			signal(SIGUSR2, empty_handler<int>);
		}
		self.tell();
		return self.hear(60s);
	});
}

// process, started as kind says, followed; one that is to have exited
// is told to end once followed, so that its end shows on the pidfd.
t_process followed_as(forked &process, target_kind kind)
{
	if (!process.hear())
		return {process.pid(), -1};
	t_process followed = follow(process.pid());
	if (kind == target_kind::has_exited && is_followed(followed)) {
		process.tell();
		if (!eventually([&] { return has_exited(followed); }))
			release(followed);
	}
	return followed;
}

TEST_P(target, is_judged_by_its_mark_then_its_dispositions)
{
	const target_case &c = GetParam();
	forked process = target_process(c.kind);
	t_process followed = followed_as(process, c.kind);
	ASSERT_TRUE(is_followed(followed));
	mark_look seen = {c.found, 4242, EMFILE, -1, 0};
	target_verdict judged = judge_target(followed, seen);

	EXPECT_EQ(judged.is, c.is);
	if (!c.line.empty()) {
		std::string pid = std::to_string(process.pid());
		std::string line = c.line;
		line.replace(line.find("<pid>"), 5, pid);
		EXPECT_EQ(capture_fd(2, [&] { say_refusal("client", process.pid(), judged); }),
			  "client: " + line + "\n");
	}
	release(followed);
}

const target_case target_cases[] = {
	{"our_server", mark::made, target_kind::takes_them, client_verdict::sends, ""},
	// The mark is proof: its maker's dispositions are not looked at.
	{"our_server_is_not_looked_at", mark::made, target_kind::dies_of_them, client_verdict::sends,
	 ""},
	{"peer", mark::none, target_kind::takes_them, client_verdict::sends, ""},
	{"no_server", mark::none, target_kind::dies_of_them, client_verdict::refuses,
	 "process <pid> would be killed by SIGUSR1: not a server"},
	{"holder_of_a_mark", mark::held, target_kind::takes_them, client_verdict::refuses,
	 "process <pid> holds the mark of server 4242, as its waiting clients do: not a server"},
	{"holder_that_would_die", mark::held, target_kind::dies_of_them, client_verdict::refuses,
	 "process <pid> would be killed by SIGUSR1: not a server"},
	{"mark_cannot_tell", mark::cannot_tell, target_kind::takes_them, client_verdict::cannot_tell,
	 "cannot tell whether process <pid> is our server: Too many open files; nothing sent"},
	// /proc showing it gone while its pidfd does not cannot tell.
	{"gone_from_proc_alone", mark::gone, target_kind::takes_them, client_verdict::cannot_tell,
	 "cannot tell whether process <pid> is our server: No such file or directory; nothing sent"},
	{"exited", mark::none, target_kind::has_exited, client_verdict::gone, ""},
	{"exited_with_its_mark", mark::made, target_kind::has_exited, client_verdict::gone, ""},
};

INSTANTIATE_TEST_SUITE_P(verdict, target, testing::ValuesIn(target_cases), vx_test::case_name{});

// The server's verdict on a process of its own that sent it a bit, and
// whether it would tell it of a refusal with SIGUSR2.
struct sender_case {
	const char *name;
	target_kind kind;
	server_verdict is;
	bool told;
};

class sender : public testing::TestWithParam<sender_case> {};

TEST_P(sender, is_judged_by_how_it_takes_the_answer)
{
	forked process = target_process(GetParam().kind);
	t_process followed = followed_as(process, GetParam().kind);
	ASSERT_TRUE(is_followed(followed));

	EXPECT_EQ(rule_of(judge_sender(followed).seen).server, GetParam().is);
	EXPECT_EQ(is_told_of_refusal(process.pid()), GetParam().told);
	release(followed);
}

INSTANTIATE_TEST_SUITE_P(verdict, sender,
			 testing::Values(sender_case{"takes_it", target_kind::takes_them,
						     server_verdict::answers, true},
					 sender_case{"would_die_of_it", target_kind::dies_of_them,
						     server_verdict::looks_again, false},
					 sender_case{"has_exited", target_kind::has_exited,
						     server_verdict::drops, false}),
			 vx_test::case_name{});

// The line's verdict on the holder ahead, from what /proc showed of it.
struct stuck_case {
	const char *name;
	char state;
	long call;		// -1: not shown
	const char *wchan;	// null: not shown
	bool stuck;
};

class holder : public testing::TestWithParam<stuck_case> {};

TEST_P(holder, is_stuck_only_when_held_up_by_itself)
{
	const stuck_case &c = GetParam();

	EXPECT_EQ(is_stuck(c.state, c.call, c.wchan), c.stuck);
}

const stuck_case stuck_cases[] = {
	{"stopped", 'T', -1, nullptr, true},
	{"stopped_by_a_tracer", 't', -1, nullptr, true},
	{"writing", 'S', SYS_write, nullptr, true},
	{"writing_a_vector", 'S', SYS_writev, nullptr, true},
	{"writing_to_disk", 'D', SYS_pwrite64, nullptr, true},
	{"waiting_for_its_server", 'S', SYS_rt_sigtimedwait, "do_sigtimedwait", false},
	{"call_closed_to_us_writing", 'S', -1, "pipe_write", true},
	{"call_closed_to_us_waiting", 'S', -1, "do_sigtimedwait", false},
	{"nothing_shown", 'S', -1, nullptr, false},
	{"running", 'R', SYS_write, nullptr, false},
	{"zombie", 'Z', -1, nullptr, false},
	{"state_unread", '\0', -1, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(verdict, holder, testing::ValuesIn(stuck_cases), vx_test::case_name{});

// Who may signal whom, by the user IDs each runs as: real, effective,
// saved, file system.
struct signal_right_case {
	const char *name;
	uid_t from[4];
	uid_t to[4];
	bool may;
};

class signal_right : public testing::TestWithParam<signal_right_case> {};

TEST_P(signal_right, is_the_kernels)
{
	const signal_right_case &c = GetParam();

	EXPECT_EQ(may_signal(c.from, c.to), c.may);
}

const signal_right_case signal_right_cases[] = {
	{"same_user", {1000, 1000, 1000, 1000}, {1000, 1000, 1000, 1000}, true},
	{"another_user", {65534, 65534, 65534, 65534}, {1000, 1000, 1000, 1000}, false},
	{"root", {1000, 0, 0, 0}, {65534, 65534, 65534, 65534}, true},
	{"real_to_saved", {1000, 2000, 2000, 2000}, {3000, 3000, 1000, 3000}, true},
	{"effective_to_real", {5, 1000, 5, 5}, {1000, 7, 7, 7}, true},
	{"to_the_effective_alone", {1000, 1000, 1000, 1000}, {2000, 1000, 2000, 1000}, false},
	{"from_the_saved_alone", {2000, 2000, 1000, 2000}, {1000, 1000, 1000, 1000}, false},
};

INSTANTIATE_TEST_SUITE_P(verdict, signal_right, testing::ValuesIn(signal_right_cases),
			 vx_test::case_name{});

TEST(verdict, a_process_of_ones_own_may_signal_one)
{
	EXPECT_EQ(may_signal_us(getpid()).is, found::yes);
	EXPECT_EQ(may_signal_us(0x7fffffff).is, found::gone);
}

} // namespace
