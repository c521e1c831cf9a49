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

// How a process takes the signals, as /proc showed it for processes of
// each kind: the process's masks, what its threads leave unblocked (those
// awake, those asleep in sigwait), whether a signalfd reads the signal.
struct disposition_case {
	const char *name;
	signal_set blocked, ignored, caught;
	signal_set unblocked_awake, unblocked_in_wait;
	bool signalfd;
	seen_as usr1, usr2;
};

class judged : public testing::TestWithParam<disposition_case> {};

TEST_P(judged, as_the_masks_say)
{
	const disposition_case &c = GetParam();
	process_status status = {};
	thread_signals threads = {c.unblocked_awake, c.unblocked_in_wait, 0};

	status.has_signals = true;
	status.blocked = c.blocked;
	status.ignored = c.ignored;
	status.caught = c.caught;
	EXPECT_EQ(disposition_of(status, threads, SIGUSR1, c.signalfd), c.usr1);
	EXPECT_EQ(disposition_of(status, threads, SIGUSR2, c.signalfd), c.usr2);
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

const signal_set all = ~signal_set{0};

const disposition_case disposition_cases[] = {
	{"our_server", user_signals, 0, user_signals, 0, all, false, seen_as::takes, seen_as::takes},
	{"our_server_sanitized", user_signals, 0, user_signals | sanitizer_faults, 0, all, false,
	 seen_as::takes, seen_as::takes},
	{"siginfo_peer_that_cleans_up_on_term_and_hup", 0, 0,
	 user_signals | set_of({SIGINT, SIGTERM, SIGHUP, SIGPIPE}), all, 0, false, seen_as::takes,
	 seen_as::takes},
	// Asleep in sigwait, it shows the signals it waits for unblocked:
	// which they are, /proc does not say.
	{"sigwaitinfo_peer_asleep", 0, 0, 0, 0, all, false, seen_as::waits_unseen,
	 seen_as::waits_unseen},
	{"signalfd_peer", user_signals, 0, 0, ~user_signals, 0, true, seen_as::reads, seen_as::reads},
	{"blocks_them_and_waits_for_neither", user_signals, 0, 0, ~user_signals, 0, false,
	 seen_as::blocks, seen_as::blocks},
	{"blocks_them_asleep_in_sigwait_for_another", user_signals, 0, 0, 0, ~user_signals, false,
	 seen_as::blocks, seen_as::blocks},
	// A signal to the process goes to any thread that does not block it.
	{"blocks_them_in_its_main_thread_alone", user_signals, 0, 0, all, ~user_signals, false,
	 seen_as::dies, seen_as::dies},
	{"a_thread_awake_unblocks_them_another_waits", user_signals, 0, 0, all, all, false,
	 seen_as::dies, seen_as::dies},
	{"interactive_bash", 0, bash_ignored, bash_caught, all, 0, false, seen_as::catches_all,
	 seen_as::catches_all},
	{"cleanup_and_reraise", 0, 0, every_terminating, all, 0, false, seen_as::catches_all,
	 seen_as::catches_all},
	{"catch_all_that_blocks_them", user_signals, 0, every_terminating, ~user_signals, 0, false,
	 seen_as::catches_all, seen_as::catches_all},
	{"sleep", 0, 0, 0, all, 0, false, seen_as::dies, seen_as::dies},
	{"interactive_dash", 0, set_of({SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTOU, SIGXFSZ}),
	 set_of({SIGINT, SIGCHLD}), all, 0, false, seen_as::dies, seen_as::dies},
	{"ignores_the_one_bit", 0, set_of({SIGUSR1}), 0, all, 0, false, seen_as::ignores,
	 seen_as::dies},
};

INSTANTIATE_TEST_SUITE_P(verdict, judged, testing::ValuesIn(disposition_cases),
			 vx_test::case_name{});

TEST(verdict, says_nothing_sure_without_the_signal_lines)
{
	process_status unread = {};
	process_status kernel = {};
	thread_signals threads = {};

	kernel.kernel_thread = true;
	EXPECT_EQ(disposition_of(unread, threads, SIGUSR1, false), seen_as::cannot_tell);
	EXPECT_EQ(disposition_of(kernel, threads, SIGUSR1, false), seen_as::kernel_thread);
}

// A wait in sigwait shows every signal it waits for as unblocked, as if
// left at its default, and /proc does not say which they are: a process
// asleep there that blocks a user signal cannot be told from one that
// waits for it, and one that leaves it unblocked dies of it.  Each
// process blocks what it waits for, and leaves the rest at its default.
struct waiter_case {
	const char *name;
	std::vector<int> waits_for;
	seen_as usr1, usr2;
};

class asleep_in_sigwait : public testing::TestWithParam<waiter_case> {};

bool asleep_in_wait(pid_t pid)
{
	std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
	std::string where;

	std::getline(wchan, where);
	return proc_status(pid, "State").starts_with("S") && where.find("sigtimedwait") != std::string::npos;
}

TEST_P(asleep_in_sigwait, cannot_be_told_whatever_it_waits_for)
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
	{"for_sigterm_alone", {SIGTERM}, seen_as::waits_unseen, seen_as::waits_unseen},
	{"for_sigusr1_alone", {SIGUSR1}, seen_as::waits_unseen, seen_as::waits_unseen},
	{"for_both", {SIGUSR1, SIGUSR2}, seen_as::waits_unseen, seen_as::waits_unseen},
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
		return seen.seen == seen_as::cannot_tell && seen.err == EMFILE &&
		       is_at_rest(getppid()).is == found::cannot_tell &&
		       is_pending(getppid(), SIGUSR1).is == found::cannot_tell;
	});
	EXPECT_EQ(short_of_descriptors.finish(), 0);
}

// ---- The rules ------------------------------------------------------------

// What each program makes of each row, and what each says when it refuses
// process 42 by how it takes SIGUSR1 (a look that could not tell failing
// with EMFILE; a mark of server 4242).
struct rule_case {
	const char *name;
	seen_as seen;
	client_verdict client;
	std::string client_line;	// "" when it says none here
	server_verdict server;
	bool told;		// of a refusal, with SIGUSR2
	std::string server_line;	// "" when it says none here
};

class rule : public testing::TestWithParam<rule_case> {};

TEST_P(rule, says_what_each_program_makes_of_the_look)
{
	const rule_case &c = GetParam();
	const verdict_rule &row = rule_of(c.seen);
	judgement judged = {{c.seen, EMFILE, 4242}, SIGUSR1, &row};

	EXPECT_EQ(row.seen, c.seen);
	EXPECT_EQ(row.client, c.client);
	EXPECT_EQ(row.server, c.server);
	EXPECT_EQ(row.told, c.told);
	if (!c.client_line.empty()) {
		EXPECT_EQ(capture_fd(2, [&] { say_refusal(42, judged); }),
			  "client: " + c.client_line + "\n");
	}
	if (!c.server_line.empty()) {
		EXPECT_EQ(capture_fd(2, [&] { say_dropped(42, judged); }),
			  "server: " + c.server_line + "\n");
	}
}

const rule_case rule_cases[] = {
	{"our_server", seen_as::our_server, client_verdict::sends, "", server_verdict::answers, true,
	 ""},
	{"our_client", seen_as::our_client, client_verdict::refuses,
	 "process 42 is a client, not a server", server_verdict::answers, true, ""},
	{"a_client", seen_as::a_client, client_verdict::refuses,
	 "process 42 is a client, not a server", server_verdict::answers, true, ""},
	{"holds_mark", seen_as::holds_mark, client_verdict::refuses,
	 "process 42 holds the mark of server 4242, as its waiting clients do: not a server",
	 server_verdict::answers, true, ""},
	{"takes", seen_as::takes, client_verdict::sends, "", server_verdict::answers, true, ""},
	{"reads", seen_as::reads, client_verdict::sends, "", server_verdict::answers, true, ""},
	{"waits_unseen", seen_as::waits_unseen, client_verdict::cannot_tell,
	 "cannot tell whether process 42 would survive SIGUSR1: it blocks the signal and sleeps in "
	 "sigwait, for signals /proc does not name (a peer is known by a handler or a signalfd for "
	 "both signals); nothing sent",
	 server_verdict::looks_again, false,
	 "cannot tell whether sender 42 would survive SIGUSR1: it blocks the signal and sleeps in "
	 "sigwait, for signals /proc does not name (a peer is known by a handler or a signalfd for "
	 "both signals); its bit dropped unanswered"},
	{"blocks", seen_as::blocks, client_verdict::cannot_tell,
	 "cannot tell whether process 42 would survive SIGUSR1: it blocks the signal in every "
	 "thread and waits for it nowhere; nothing sent",
	 server_verdict::looks_again, false,
	 "cannot tell whether sender 42 would survive SIGUSR1: it blocks the signal in every "
	 "thread and waits for it nowhere; its bit dropped unanswered"},
	{"cannot_tell", seen_as::cannot_tell, client_verdict::cannot_tell,
	 "cannot tell whether process 42 would survive SIGUSR1: Too many open files; nothing sent",
	 server_verdict::looks_again, false,
	 "cannot tell whether sender 42 would survive SIGUSR1: Too many open files; its bit "
	 "dropped unanswered"},
	{"dies", seen_as::dies, client_verdict::refuses,
	 "process 42 would be killed by SIGUSR1: not a server", server_verdict::looks_again, false,
	 "sender 42 would be killed by SIGUSR1: its bit dropped unanswered"},
	{"catches_all", seen_as::catches_all, client_verdict::refuses,
	 "process 42 catches SIGUSR1 with nearly every other signal, as a shell does: not a server",
	 server_verdict::drops, false,
	 "sender 42 catches SIGUSR1 with nearly every other signal, as a shell does: its bit "
	 "dropped unanswered"},
	{"ignores", seen_as::ignores, client_verdict::refuses,
	 "process 42 ignores SIGUSR1: not a server", server_verdict::drops, false,
	 "sender 42 ignores SIGUSR1: its bit dropped unanswered"},
	{"kernel_thread", seen_as::kernel_thread, client_verdict::refuses,
	 "process 42 is a kernel thread: not a server", server_verdict::drops, false,
	 "sender 42 is a kernel thread: its bit dropped unanswered"},
	{"gone", seen_as::gone, client_verdict::gone, "", server_verdict::drops, false, ""},
};

INSTANTIATE_TEST_SUITE_P(verdict, rule, testing::ValuesIn(rule_cases), vx_test::case_name{});

TEST(verdict, has_one_row_for_each_thing_a_look_finds)
{
	EXPECT_EQ(std::size(rule_cases), std::size(verdict_rules));
	for (int d = 0; d <= static_cast<int>(seen_as::gone); d++)
		EXPECT_EQ(rule_of(static_cast<seen_as>(d)).seen, static_cast<seen_as>(d));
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
	judgement judged = judge_target(followed, seen);

	EXPECT_EQ(judged.rule->client, c.is);
	if (!c.line.empty()) {
		std::string pid = std::to_string(process.pid());
		std::string line = c.line;
		line.replace(line.find("<pid>"), 5, pid);
		EXPECT_EQ(capture_fd(2, [&] { say_refusal(process.pid(), judged); }),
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
	// A client's mark is refused before anything else is looked at.
	{"client", mark::a_client, target_kind::takes_them, client_verdict::refuses,
	 "process <pid> is a client, not a server"},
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

	own_mark unmarked;
	EXPECT_EQ(judge_sender(followed, SIGUSR1, unmarked).rule->server, GetParam().is);
	EXPECT_EQ(judge_sender(followed, SIGUSR2, unmarked).rule->told, GetParam().told);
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
