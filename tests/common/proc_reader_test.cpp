#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "case_names.h"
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
	return "Name:\tserver\nState:\tS (sleeping)\nUid:\t1000\t1001\t1002\t1003\n"
	       "Gid:\t1000\t1000\t1000\t1000\nGroups:\t" +
	       groups + "\nKthread:\t0\nThreads:\t1\nSigQ:\t0/96333\n" + signals +
	       "CapInh:\t0000000000000000\nvoluntary_ctxt_switches:\t4\n";
}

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
	bool has_signals;
	bool kernel_thread;
	bool has_uids;
};

class status_parse : public testing::TestWithParam<status_case> {};

TEST_P(status_parse, reads_the_signal_lines_and_the_users)
{
	const status_case &c = GetParam();
	process_status status = parse_status(c.text.c_str());

	EXPECT_EQ(status.has_signals, c.has_signals);
	EXPECT_EQ(status.kernel_thread, c.kernel_thread);
	EXPECT_EQ(status.has_uids, c.has_uids);
	if (c.has_signals) {
		EXPECT_EQ(status.pending, signal_set{1} << (SIGUSR1 - 1));
		EXPECT_TRUE(has(status.blocked, SIGUSR1) && has(status.blocked, SIGUSR2));
		EXPECT_TRUE(has(status.ignored, SIGALRM));
		EXPECT_TRUE(has(status.caught, SIGHUP) && has(status.caught, SIGUSR2));
		EXPECT_FALSE(has(status.caught, SIGINT));
	}
	if (c.has_uids) {
		EXPECT_EQ(status.uids[0], 1000u);
		EXPECT_EQ(status.uids[3], 1003u);
	}
}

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
	char state;
};

class state_parse : public testing::TestWithParam<state_case> {};

TEST_P(state_parse, takes_the_field_after_the_last_parenthesis)
{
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
	long number;
};

class syscall_parse : public testing::TestWithParam<syscall_case> {};

TEST_P(syscall_parse, takes_the_call_a_process_is_blocked_in)
{
	EXPECT_EQ(parse_syscall(GetParam().text), GetParam().number);
}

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

// The reader, once, on files of this process; smaps is many pages long.
TEST(proc_reader, reads_a_file_to_its_end)
{
	char *smaps = read_proc(getpid(), "smaps");
	ASSERT_NE(smaps, nullptr);
	std::string text = smaps;
	free(smaps);
	EXPECT_GT(text.size(), 4096u * 4);
	EXPECT_TRUE(text.ends_with("\n"));

	process_status status;
	ASSERT_TRUE(read_status(getpid(), &status));
	EXPECT_TRUE(status.has_signals && status.has_uids);
	EXPECT_EQ(status.uids[0], getuid());
	EXPECT_EQ(read_state(getpid()), 'R');
	EXPECT_FALSE(read_status(0x7fffffff, &status));
}

} // namespace
