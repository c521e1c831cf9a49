#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fd_capture.h"
#include "monotonic.h"
#include "notices.h"

namespace {

using vx_test::PrintTo;

// The notices' delays, as VX_NOTICE_DELAYS_MS gives them or not: unset,
// today's; anything but two whole numbers of milliseconds is refused in
// one line, and nothing of the defaults is then taken for it.
struct delays_case {
	const char *name;
	const char *setting;	// null: unset
	int waiting_ms;		// 0: refused
	int slow_ms;
};

class notice_delays : public testing::TestWithParam<delays_case> {};

TEST_P(notice_delays, are_taken_or_refused_in_one_line)
{
	const delays_case &c = GetParam();
	t_notices said = {};
	bool taken = false;

	std::string err = capture_fd(2, [&] { taken = take_notice_delays(said, c.setting); });
	EXPECT_EQ(taken, c.waiting_ms != 0);
	if (!c.waiting_ms) {
		EXPECT_EQ(err, std::string("client: VX_NOTICE_DELAYS_MS wants two whole numbers of "
					   "milliseconds, as \"1000,5000\", not \"") +
				       c.setting + "\"\n");
		return;
	}
	EXPECT_EQ(err, "");
	EXPECT_EQ(said.waiting_after_ms, c.waiting_ms);
	EXPECT_EQ(said.slow_after_ms, c.slow_ms);
}

const delays_case delays_cases[] = {
	{"unset", nullptr, 1000, 5000},
	{"short", "100,300", 100, 300},
	{"empty", "", 0, 0},
	{"one_number", "100", 0, 0},
	{"no_slow", "100,", 0, 0},
	{"no_waiting", ",300", 0, 0},
	{"zero", "0,300", 0, 0},
	{"negative", "-1,300", 0, 0},
	{"three_numbers", "100,300,5", 0, 0},
	{"space", "100, 300", 0, 0},
	{"overflow", "99999999999999999999,300", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(client, notice_delays, testing::ValuesIn(delays_cases),
			 vx_test::case_name{});

// The slow answer's notice, on a record of the test's own, its server
// this very process (running, never stopped): said once its delay has
// passed, in seconds for whole seconds and in milliseconds otherwise,
// and only once.
struct slow_case {
	const char *name;
	const char *setting;
	int elapsed_ms;
	const char *said;	// after "client: server PID"; "" for nothing
};

class slow_notice : public testing::TestWithParam<slow_case> {};

TEST_P(slow_notice, is_said_once_its_delay_has_passed)
{
	const slow_case &c = GetParam();
	t_client record = {};
	record.server.pid = getpid();
	ASSERT_TRUE(take_notice_delays(record.said, c.setting));
	struct timespec since = monotonic_now();
	struct timespec now = milliseconds_after(since, c.elapsed_ms);

	std::string expected = *c.said ? "client: server " + std::to_string(getpid()) + c.said + "\n"
				       : "";
	EXPECT_EQ(capture_fd(2, [&] { note_slow(record, since, now, false); }), expected);
	if (!*c.said)
		return;
	struct timespec later = milliseconds_after(now, 10000);
	EXPECT_EQ(capture_fd(2, [&] { note_slow(record, since, later, false); }), "") << "said twice";
}

const slow_case slow_cases[] = {
	{"default", nullptr, 5000, " has not answered for 5 seconds"},
	{"default_not_yet", nullptr, 4999, ""},
	{"a_whole_second", "1000,1000", 1000, " has not answered for 1 second"},
	{"milliseconds", "100,300", 300, " has not answered for 300 milliseconds"},
	{"one_millisecond", "100,1", 1, " has not answered for 1 millisecond"},
	{"a_second_and_a_half", "100,1500", 1500, " has not answered for 1500 milliseconds"},
};

INSTANTIATE_TEST_SUITE_P(client, slow_notice, testing::ValuesIn(slow_cases),
			 vx_test::case_name{});

} // namespace
