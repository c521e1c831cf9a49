/*
 * Runs the number and character writers of libvx one table row at a time and compares the bytes
 * that reach a descriptor with the row's text. Each row carries its call as a closure, which runs
 * only inside capture_fd, so a new case needs a new row and no new test body.
 */
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fd_capture.h"
#include "libvx.h"

namespace {

using vx_test::PrintTo;

struct output_case {
	const char *name;
	// The descriptor captured: 1 for calls that take none, otherwise the one the closure passes.
	int fd;
	std::function<void()> write;
	// A std::string compares by length, so the zero byte of putchar_nul counts.
	std::string expected;
};

class output : public testing::TestWithParam<output_case> {};

TEST_P(output, writes_exactly_the_expected_bytes)
{
	const output_case &c = GetParam();
	EXPECT_EQ(capture_fd(c.fd, c.write), c.expected);
}

// Digits are positions in the base string: 5 in "0 1" is 1*3 + 2, hence ' ' then '1'. A base with
// under two digits, a repeat or a sign must write nothing.
const output_case output_cases[] = {
	{"putchar", 1, [] { vx_putchar('x'); }, "x"},
	{"putchar_nul", 1, [] { vx_putchar('\0'); }, std::string(1, '\0')},
	{"putchar_fd", 2, [] { vx_putchar_fd('e', 2); }, "e"},
	{"putstr_fd", 2, [] { vx_putstr_fd("client: bad pid\n", 2); }, "client: bad pid\n"},
	{"endl_zero", 1, [] { vx_putnbrendl(0); }, "0\n"},
	{"endl_negative", 1, [] { vx_putnbrendl(-7); }, "-7\n"},
	{"endl_int_min", 1, [] { vx_putnbrendl(INT_MIN); }, "-2147483648\n"},
	{"endl_int_max", 1, [] { vx_putnbrendl(INT_MAX); }, "2147483647\n"},
	{"endl_fd", 2, [] { vx_putnbrendl_fd(812, 2); }, "812\n"},
	{"putnbr_fd_int_min", 2, [] { vx_putnbr_fd(INT_MIN, 2); }, "-2147483648"},
	{"putnbr_fd_ten", 2, [] { vx_putnbr_fd(10, 2); }, "10"},
	{"base2_mask", 1, [] { vx_putnbrbase(64, "01"); }, "1000000"},
	{"base2_zero", 1, [] { vx_putnbrbase(0, "01"); }, "0"},
	{"base10_negative", 1, [] { vx_putnbrbase(-5, "0123456789"); }, "-5"},
	{"base16", 1, [] { vx_putnbrbase(255, "0123456789abcdef"); }, "ff"},
	{"base2_int_min", 1, [] { vx_putnbrbase(INT_MIN, "01"); }, "-1" + std::string(31, '0')},
	{"radix3_space_digit", 1, [] { vx_putnbrbase(5, "0 1"); }, " 1"},
	{"radix3_zero", 1, [] { vx_putnbrbase(3, "0 1"); }, " 0"},
	{"base_one_digit", 1, [] { vx_putnbrbase(5, "0"); }, ""},
	{"base_empty", 1, [] { vx_putnbrbase(5, ""); }, ""},
	{"base_repeated", 1, [] { vx_putnbrbase(5, "0120"); }, ""},
	{"base_plus", 1, [] { vx_putnbrbase(5, "0+1"); }, ""},
	{"base_minus", 1, [] { vx_putnbrbase(5, "-01"); }, ""},
};

// GoogleTest needs the generated names to be unique, of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(libvx, output, testing::ValuesIn(output_cases),
			 vx_test::case_name{});

} // namespace
