/*
 * Checks that an error message comes out as one line, cut to a fixed capacity and sent in a single
 * write. The first tests call print_error in this process with standard error captured. The last
 * runs the client under strace and counts the writes to descriptor 2 in the log, and is skipped
 * where strace is absent or cannot trace.
 */
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "error_line.h"
#include "fd_capture.h"

namespace {

TEST(error_line, joins_the_program_name_strings_and_numbers_in_one_line)
{
	std::string err = capture_fd(2, [] {
		print_error("prog", "pid ", 42, ", offset ", -7, ", ", INT_MIN, " ", LONG_MAX);
	});

	EXPECT_EQ(err, "prog: pid 42, offset -7, -2147483648 9223372036854775807\n");
}

TEST(error_line, cuts_a_long_line_and_keeps_its_newline)
{
	// The prefix "prog: " takes 6 characters and the newline 1, which leaves capacity - 7 for the
	// x's; the 5 after them is dropped.
	std::string piece(2 * error_line::capacity, 'x');
	std::string err = capture_fd(2, [&] { print_error("prog", piece.c_str(), 5); });

	ASSERT_EQ(err.size(), error_line::capacity);
	EXPECT_EQ(err, "prog: " + std::string(error_line::capacity - 7, 'x') + "\n");
}

TEST(error_line, a_number_at_the_limit_is_cut_short_not_spilled)
{
	// With ": " before them, these x's leave 8 characters: 7 of the 20 in LONG_MIN, then the
	// newline.
	std::string piece(error_line::capacity - 10, 'x');
	std::string err = capture_fd(2, [&] { print_error("", piece.c_str(), LONG_MIN); });

	EXPECT_EQ(err, ": " + piece + "-922337\n");
}

// The write calls a client makes on standard error, as strace saw them.
int stderr_writes(const std::string &log)
{
	// A log that cannot be opened counts as 0 writes, so the test that expects 1 fails rather than
	// passing unseen.
	std::ifstream in(log);
	std::string line;
	int writes = 0;

	while (std::getline(in, line))
		writes += line.find("write(2,") != std::string::npos;
	return writes;
}

bool have_strace()
{
	return child_process({"sh", "-c", "command -v strace"}).finish().status == 0;
}

struct one_write_case {
	const char *name;
	std::vector<std::string> args;
	std::string err;
};

void PrintTo(const one_write_case &c, std::ostream *os)
{
	*os << c.name;
}

class one_write : public testing::TestWithParam<one_write_case> {};

// Another writer on the same terminal cannot tear a line written at once.
TEST_P(one_write, an_error_line_reaches_standard_error_in_one_write)
{
	const one_write_case &c = GetParam();
	std::string log = testing::TempDir() + "client-writes-" + c.name + "-" +
			  std::to_string(getpid());
	// LeakSanitizer cannot run under ptrace; leaks are looked for elsewhere.
	std::vector<std::string> argv = {"strace", "-f", "-qq", "-e", "trace=write", "-e",
					 "signal=none", "-E", "ASAN_OPTIONS=detect_leaks=0",
					 "-o", log, VX_CLIENT_PATH};

	if (!have_strace())
		GTEST_SKIP() << "strace is not installed";
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	exit_report r = child_process(argv, output::piped, isolation::sandbox).finish();
	int writes = stderr_writes(log);
	unlink(log.c_str());
	// The client's own refusal ends with status 2, so only another status together with a word
	// about ptrace counts as strace being unable to trace.
	if (r.status != 2 && r.err.find("ptrace") != std::string::npos)
		GTEST_SKIP() << "strace cannot trace here: " << r.err;
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(writes, 1);
}

// 2147483647 is within the range the client accepts but above the highest PID Linux gives out, so
// no process can have it.
const one_write_case one_write_cases[] = {
	{"bad_pid", {"12abc", "Hi"},
	 "client: invalid server pid \"12abc\": expected a decimal number from 1 to 2147483647\n"},
	{"no_such_process", {"2147483647", "Hi"}, "client: process 2147483647 does not exist\n"},
};

INSTANTIATE_TEST_SUITE_P(client, one_write, testing::ValuesIn(one_write_cases), vx_test::case_name{});

} // namespace
