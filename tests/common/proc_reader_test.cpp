/*
 * Checks the readers of /proc in two stages. Parameterised tables first feed fixed texts to the
 * parsers of status, stat, syscall and fdinfo, with rows for values cut short, missing or
 * malformed, so no live process is needed. Plain tests then run the readers on real processes:
 * this one, a second thread of it, a forked child short of descriptors, and a reaped child. A
 * running theme is that a failed look must stay distinct from a sure answer: found::no,
 * found::gone and found::cannot_tell are each asserted apart.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "case_names.h"
#include "forked.h"
#include "private_namespaces.h"
#include "proc_reader.h"

namespace {

using vx_test::PrintTo;

// A status text as the kernel writes it, the lines that matter here with
// some of those around them; each row below changes one thing.
std::string status_text(const std::string &groups = "0",
			const std::string &signals = "SigPnd:\t0000000000000000\n"
						     "ShdPnd:\t0000000000000200\n"
						     "SigBlk:\t0000000000000a00\n"
						     "SigIgn:\t0000000000002000\n"
						     "SigCgt:\t0000000000000a01\n")
{
	// The four user IDs differ, so a parser that mixed up their order would be seen; the group IDs
	// are all 1000 and would not show it.
	return "Name:\tserver\nState:\tS (sleeping)\nUid:\t1000\t1001\t1002\t1003\n"
	       "Gid:\t1000\t1000\t1000\t1000\nGroups:\t" +
	       groups + "\nKthread:\t0\nThreads:\t1\nSigQ:\t0/96333\n" + signals +
	       "CapInh:\t0000000000000000\nvoluntary_ctxt_switches:\t4\n";
}

// 600 IDs of six digits and a space each make 4200 bytes, so the signal lines that follow start
// beyond a 4096-byte page.
std::string many_groups()
{
	std::string groups;

	for (int g = 100000; g < 100600; g++)
		groups += std::to_string(g) + " ";
	return groups;
}

struct status_case {
	const char *name;
	std::string text;
	// False unless all five signal lines were read whole; the mask checks are then skipped.
	bool has_signals;
	bool kernel_thread;
	bool has_uids;
};

class status_parse : public testing::TestWithParam<status_case> {};

TEST_P(status_parse, reads_the_signal_lines_and_the_users)
{
	const status_case &c = GetParam();
	// The parser gets a plain C string and works on text alone, so the rows need no process behind
	// them.
	process_status status = parse_status(c.text.c_str());

	EXPECT_EQ(status.has_signals, c.has_signals);
	EXPECT_EQ(status.kernel_thread, c.kernel_thread);
	EXPECT_EQ(status.has_uids, c.has_uids);
	if (c.has_signals) {
		// SigPnd is zero in each row that gets here, so the bit must come from ShdPnd, the signals
		// pending for the whole process: 0x200 is 1 << 9, signal 10, SIGUSR1 on x86 and Arm.
		EXPECT_EQ(status.pending, signal_set{1} << (SIGUSR1 - 1));
		// 0xa00 has bits 9 and 11 set: signals 10 and 12.
		EXPECT_TRUE(has(status.blocked, SIGUSR1) && has(status.blocked, SIGUSR2));
		// 0x2000 is bit 13, signal 14. SIGALRM is in no other mask here, so a swap of the ignored
		// line with another would show.
		EXPECT_TRUE(has(status.ignored, SIGALRM));
		EXPECT_TRUE(has(status.caught, SIGHUP) && has(status.caught, SIGUSR2));
		// 0xa01 has bit 0 set for SIGHUP but bit 1 clear: a shift wrong by one place would confuse
		// the two.
		EXPECT_FALSE(has(status.caught, SIGINT));
	}
	if (c.has_uids) {
		// The first ID is the real one and the last the file system one; checking both ends shows
		// that the whole line was read.
		EXPECT_EQ(status.uids[0], 1000u);
		EXPECT_EQ(status.uids[3], 1003u);
	}
}

// One signal line missing, cut or unreadable clears has_signals for the whole text, yet the user
// IDs still count. The cut row ends amid the digits of SigCgt with no newline: what is there reads
// as zero, but more digits could have followed. The rows with short values, such as 200 for
// 0000000000000200, show that the width does not matter.
const status_case status_cases[] = {
	{"plain", status_text(), true, false, true},
	// Far past any fixed buffer a single read might have used.
	{"long_groups_line", status_text(many_groups()), true, false, true},
	{"missing_a_signal_line", status_text("0", "SigPnd:\t0\nShdPnd:\t0\nSigBlk:\t0\nSigCgt:\t0\n"),
	 false, false, true},
	{"cut_in_its_last_line", "Uid:\t1000\t1001\t1002\t1003\nSigPnd:\t0000000000000000\n"
				 "ShdPnd:\t0000000000000200\nSigBlk:\t0000000000000a00\n"
				 "SigIgn:\t0000000000002000\nSigCgt:\t00000000000",
	 false, false, true},
	{"a_value_that_is_no_number", status_text("0", "SigPnd:\t0\nShdPnd:\t0\nSigBlk:\tzz\n"
						       "SigIgn:\t0\nSigCgt:\t0\n"),
	 false, false, true},
	{"kernel_thread", "Name:\tkworker/0:1\nUid:\t1000\t1001\t1002\t1003\nKthread:\t1\nSigPnd:\t0\n"
			  "ShdPnd:\t200\nSigBlk:\ta00\nSigIgn:\t2000\nSigCgt:\ta01\n",
	 true, true, true},
	{"no_uid_line", "SigPnd:\t0\nShdPnd:\t0200\nSigBlk:\t0a00\nSigIgn:\t2000\nSigCgt:\t0a01\n",
	 true, false, false},
	{"empty", "", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(proc_reader, status_parse, testing::ValuesIn(status_cases),
			 vx_test::case_name{});

struct state_case {
	const char *name;
	const char *text;
	// '\0' stands for no state found.
	char state;
};

class state_parse : public testing::TestWithParam<state_case> {};

TEST_P(state_parse, takes_the_field_after_the_last_parenthesis)
{
	// A process may put parentheses and spaces in its own name. In "4242 (a) R (b) Z 1 4242" the
	// name is "a) R (b": stopping at the first closing parenthesis would give R, the last one
	// gives Z.
	EXPECT_EQ(parse_state(GetParam().text), GetParam().state);
}

const state_case state_cases[] = {
	{"sleeping", "4242 (server) S 1 4242 4242 0 -1", 'S'},
	{"stopped", "4242 (server) T 1 4242", 'T'},
	{"name_with_parenthesis_and_space", "4242 (a) R (b) Z 1 4242", 'Z'},
	{"no_name", "4242 server S", '\0'},
};

INSTANTIATE_TEST_SUITE_P(proc_reader, state_parse, testing::ValuesIn(state_cases),
			 vx_test::case_name{});

struct syscall_case {
	const char *name;
	const char *text;
	// -1 when the process is in no system call, and also when the text cannot be read as a number.
	long number;
};

class syscall_parse : public testing::TestWithParam<syscall_case> {};

TEST_P(syscall_parse, takes_the_call_a_process_is_blocked_in)
{
	EXPECT_EQ(parse_syscall(GetParam().text), GetParam().number);
}

// The kernel writes "running" for a process on a CPU, and a number of -1 for one blocked outside a
// system call. "1x" must not pass for call 1, so the number has to end where the field does.
const syscall_case syscall_cases[] = {
	{"writing", "1 0x1 0x55d2080aeb60 0x2000 0x7ff62f7044f0 0x0 0x0 0x7ffd1bc24d08 0x7ff62f7e3350\n", 1},
	{"waiting_for_a_signal", "128 0x7ffd 0x7ffd 0x0 0x8 0x0 0x0 0x7ffd 0x7f00\n", 128},
	{"running", "running\n", -1},
	{"between_calls", "-1 0x7ffd1bc24d08 0x7ff62f7e3350\n", -1},
	{"empty", "", -1},
	{"number_run_into_text", "1x 0x1\n", -1},
};

INSTANTIATE_TEST_SUITE_P(proc_reader, syscall_parse, testing::ValuesIn(syscall_cases),
			 vx_test::case_name{});

// The start time tells apart two processes that held one PID: field 22,
// counted after a name that may hold spaces and parentheses.
struct start_time_case {
	const char *name;
	const char *text;
	bool parsed;
	// Compared only where parsed is true; the zero in the other rows is a filler.
	unsigned long long start;
};

class start_time_parse : public testing::TestWithParam<start_time_case> {};

TEST_P(start_time_parse, takes_the_twenty_second_field)
{
	// No row that parses expects zero, so a parser that reported success without storing anything
	// would fail.
	unsigned long long start = 0;

	ASSERT_EQ(parse_start_time(GetParam().text, &start), GetParam().parsed);
	if (GetParam().parsed) {
		EXPECT_EQ(start, GetParam().start);
	}
}

// After the last parenthesis comes field 3, the state, so the start time is the twentieth field
// from there. A number at the very end of the text is refused, since 123 may be the beginning of
// 1234567; followed by a newline, as in last_field_complete, it is whole and accepted.
const start_time_case start_time_cases[] = {
	{"plain", "4242 (server) S 1 4242 4242 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 "
		  "1234567 2527232 256 18446744073709551615\n",
	 true, 1234567},
	{"name_with_parenthesis_and_spaces", "4242 (a) 1 2 (b) S 1 4242 4242 0 -1 4194560 97 0 0 0 "
					     "0 0 0 0 20 0 1 0 77 2527232 256\n",
	 true, 77},
	{"cut_in_the_field", "4242 (server) S 1 4242 4242 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 123",
	 false, 0},
	{"too_few_fields", "4242 (server) S 1 4242\n", false, 0},
	{"no_name", "4242 server S 1 4242 4242 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 1 2\n", false, 0},
	{"not_a_number", "4242 (server) S 1 4242 4242 0 -1 4194560 97 0 0 0 0 0 0 0 20 0 1 0 x 2\n",
	 false, 0},
	{"last_field_complete", "42 (x) S 1 42 42 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 77\n", true, 77},
	{"empty", "", false, 0},
};

INSTANTIATE_TEST_SUITE_P(proc_reader, start_time_parse, testing::ValuesIn(start_time_cases),
			 vx_test::case_name{});

// The mount a descriptor's file is on, as its fdinfo says it.
struct fdinfo_mount_case {
	const char *name;
	const char *text;
	bool parsed;
	long mount;
};

class fdinfo_mount_parse : public testing::TestWithParam<fdinfo_mount_case> {};

TEST_P(fdinfo_mount_parse, takes_the_mount)
{
	// Starts at -1 because 0 is a valid mount ID, the one the memfd row expects.
	long mount = -1;

	ASSERT_EQ(parse_fdinfo_mount(GetParam().text, &mount), GetParam().parsed);
	if (GetParam().parsed) {
		EXPECT_EQ(mount, GetParam().mount);
	}
}

// As with the start time, a number without its newline is refused: 32 could be the start of 321.
const fdinfo_mount_case fdinfo_mount_cases[] = {
	{"memfd", "pos:\t0\nflags:\t02100002\nmnt_id:\t0\nino:\t41785\n", true, 0},
	{"file", "pos:\t0\nflags:\t02100000\nmnt_id:\t32\nino:\t861\n", true, 32},
	{"cut_in_the_field", "pos:\t0\nflags:\t02100000\nmnt_id:\t32", false, 0},
	{"none", "pos:\t0\nflags:\t02100000\n", false, 0},
};

INSTANTIATE_TEST_SUITE_P(proc_reader, fdinfo_mount_parse, testing::ValuesIn(fdinfo_mount_cases),
			 vx_test::case_name{});

// The reader, once, on files of this process; smaps is many pages long.
TEST(proc_reader, reads_a_file_to_its_end)
{
	char *smaps = read_proc(getpid(), "smaps");
	ASSERT_NE(smaps, nullptr);
	std::string text = smaps;
	// The buffer belongs to the caller, so it is freed here, once the string has its own copy and
	// before any check could leave the test.
	free(smaps);
	// More than 16384 bytes, so that one read of a page or a few could not have fetched it all;
	// the newline at the end shows the last line was not cut.
	EXPECT_GT(text.size(), 4096u * 4);
	EXPECT_TRUE(text.ends_with("\n"));

	process_status status;
	ASSERT_TRUE(read_status(getpid(), &status));
	EXPECT_TRUE(status.has_signals && status.has_uids);
	EXPECT_EQ(status.uids[0], getuid());
	// A process that reads its own state is running at that moment.
	EXPECT_EQ(read_state(getpid()), 'R');
	unsigned long long start;
	EXPECT_EQ(read_start_time(getpid(), &start).is, found::yes);
}

// A signal sent to a process goes to any thread that does not block it:
// it counts as blocked only where every thread blocks it.
TEST(proc_reader, a_signal_is_blocked_only_where_every_thread_blocks_it)
{
	sigset_t usr1, before;
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	// Blocked before the worker starts, because a new thread inherits the mask of its creator. The
	// worker then opens the one gap itself.
	ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);
	// Three handovers keep the looks in step: the worker has unblocked, the test has taken its
	// first look, the worker has blocked again. Without them a look could fall on either side of a
	// change.
	std::promise<void> unblocked, blocks_again, done;
	std::thread worker([&] {
		pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
		unblocked.set_value();
		// Holds the worker, with the signal unblocked, until the first look is over. Until the
		// join below, use no ASSERT in the test: it would return with the thread still joinable,
		// which ends the whole program.
		blocks_again.get_future().wait();
		pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
		done.set_value();
	});
	unblocked.get_future().wait();
	thread_signals threads;
	EXPECT_EQ(read_threads(getpid(), &threads).is, found::yes);
	// The worker sleeps on a future, not in sigwait, so its unblocked signals are expected among
	// those of the awake threads.
	bool blocked_with_one_unblocking = !has(threads.unblocked_awake, SIGUSR1);
	blocks_again.set_value();
	done.get_future().wait();
	EXPECT_EQ(read_threads(getpid(), &threads).is, found::yes);
	// Neither set may hold the signal now, whichever way a thread happens to be sleeping.
	bool blocked_by_both = !has(threads.unblocked_awake | threads.unblocked_in_wait, SIGUSR1);
	worker.join();
	// The mask outlives the test in this thread, and threads or children made later would inherit
	// it.
	pthread_sigmask(SIG_SETMASK, &before, nullptr);
	EXPECT_FALSE(blocked_with_one_unblocking);
	EXPECT_TRUE(blocked_by_both);
}

// A matcher that accepts no descriptor, so the search never ends early on a match and its result
// tells only whether the looking itself worked.
finding no_descriptor(const char *, const char *, void *)
{
	return {found::no, 0};
}

// Short of descriptors, a look cannot tell: it is never taken for "none
// there".  Gone is gone.
TEST(proc_reader, cannot_tell_without_a_descriptor_to_look_with)
{
	// The same search with descriptors to spare gives a plain no, which the child's result is set
	// against.
	EXPECT_EQ(find_descriptor(getpid(), no_descriptor, nullptr).is, found::no);
	// Done in a child, since the limit holds for a whole process and would starve the tests that
	// follow.
	forked short_of_descriptors([](forked &) {
		struct rlimit none = {0, 0};
		getrlimit(RLIMIT_NOFILE, &none);
		// Only the soft limit drops; the hard one stays as it was read. Descriptors already open
		// go on working, but each new open fails with EMFILE.
		none.rlim_cur = 0;
		if (setrlimit(RLIMIT_NOFILE, &none) == -1)
			return false;
		finding seen = find_descriptor(getpid(), no_descriptor, nullptr);
		unsigned long long start;
		finding stat = read_start_time(getpid(), &start);
		return seen.is == found::cannot_tell && seen.err == EMFILE &&
		       stat.is == found::cannot_tell && stat.err == EMFILE;
	});
	EXPECT_EQ(short_of_descriptors.finish(), 0);
}

// A PID that no process holds is gone to every look: the PID of a child of
// the test's own, reaped, in a PID namespace of the test's own, where no
// other process can have got it since.
TEST(proc_reader, says_a_process_gone_is_gone)
{
	// Outside the namespaces the test only starts itself again inside them; everything below runs
	// in that second run.
	if (!inside_private_namespaces())
		return rerun_inside_private_namespaces();
	forked child([](forked &) { return true; });
	pid_t gone = child.pid();
	// A failed fork would give no PID to look for, and -1 has a meaning of its own to many calls.
	ASSERT_GT(gone, 0);
	ASSERT_EQ(child.finish(), 0);
	process_status status;
	unsigned long long start;
	thread_signals threads;

	// This reader returns only a bool, so it cannot say why it failed; the three looks below must
	// name the reason.
	EXPECT_FALSE(read_status(gone, &status));
	EXPECT_EQ(read_start_time(gone, &start).is, found::gone);
	EXPECT_EQ(read_threads(gone, &threads).is, found::gone);
	EXPECT_EQ(find_descriptor(gone, no_descriptor, nullptr).is, found::gone);
}

} // namespace
