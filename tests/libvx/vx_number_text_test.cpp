/*
 * Checks the conversions between numbers and text: reading a leading int, writing decimals, and
 * rewriting a number from one base in another. Cases sit in tables, each run by a parameterized
 * test, with a few single checks beside them. The tests of bases, digits and overflow call those
 * steps directly, without a whole conversion around them. Text that a conversion returns is on the
 * heap and the test frees it; who frees the input of a base conversion depends on whether it
 * succeeded.
 */
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "vx_internal.h"

namespace {

using vx_test::PrintTo;

using namespace vx::detail;

struct atoi_case {
	const char *name;
	const char *text;
	int expected;
};

// Googletest finds this overload through the argument's type, so a failure shows the input text
// beside the case name.
void PrintTo(const atoi_case &c, std::ostream *os)
{
	*os << c.name << " \"" << c.text << '"';
}

class atoi_test : public testing::TestWithParam<atoi_case> {};

TEST_P(atoi_test, reads_leading_number)
{
	const atoi_case &c = GetParam();
	EXPECT_EQ(vx_atoi(c.text), c.expected);
}

// The result is the low 32 bits of a long: 4294967297 is 2^32 + 1 and gives 1, and LONG_MIN, whose
// low half is zero, gives 0. Values near or past LONG_MAX give -1, the low half of LONG_MAX. That
// includes 9223372036854775800, whose own low bits would give -8. Blanks are the characters 9 to
// 13 and the space, so "\b", which is 8, stops the reading.
const atoi_case atoi_cases[] = {
	{"spaces_negative", "   -45", -45},
	{"blanks_9_to_13", "\t\n\v\f\r+7", 7},
	{"two_signs", "+-5", 0},
	{"sign_then_space", "- 5", 0},
	{"trailing_text", "12abc", 12},
	{"empty", "", 0},
	{"no_digits", "abc", 0},
	{"blank_below_9_stops", "\b5", 0},
	{"int_max", "2147483647", INT_MAX},
	{"two_pow_31_wraps", "2147483648", INT_MIN},
	{"int_min", "-2147483648", INT_MIN},
	{"two_pow_32_plus_1", "4294967297", 1},
	{"minus_two_pow_32_plus_1", "-4294967297", -1},
	// 922337203685477580 is 0x0CCCCCCCCCCCCCCC: the low 32 bits, signed.
	{"threshold_plus_one", "922337203685477580", static_cast<int>(0xCCCCCCCCu)},
	{"threshold_plus_one_negative", "-922337203685477580", 0x33333334},
	{"long_max", "9223372036854775807", -1},
	{"two_pow_63_minus_8", "9223372036854775800", -1},
	{"twenty_nines", "99999999999999999999", -1},
	{"long_min", "-9223372036854775808", 0},
	{"leading_zeros", "0000000000000000000000042", 42},
};

INSTANTIATE_TEST_SUITE_P(libvx, atoi_test, testing::ValuesIn(atoi_cases), vx_test::case_name{});

struct text_case {
	const char *name;
	char *(*convert)();
	const char *expected;
};

class decimal_text : public testing::TestWithParam<text_case> {};

TEST_P(decimal_text, writes_digits)
{
	const text_case &c = GetParam();
	char *text = c.convert();

	// An ASSERT, since there is no text to compare or free after a null.
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, c.expected);
	std::free(text);
}

// The magnitude of LONG_MIN is one more than LONG_MAX, so negating it as a long would overflow;
// the case holds its digits exact.
const text_case decimal_cases[] = {
	{"itoa_zero", [] { return vx_itoa(0); }, "0"},
	{"itoa_minus_ten", [] { return vx_itoa(-10); }, "-10"},
	{"itoa_nine", [] { return vx_itoa(9); }, "9"},
	{"itoa_long_max", [] { return vx_itoa(LONG_MAX); }, "9223372036854775807"},
	{"itoa_long_min", [] { return vx_itoa(LONG_MIN); }, "-9223372036854775808"},
	{"utoa_zero", [] { return vx_utoa(0); }, "0"},
	{"utoa_ten", [] { return vx_utoa(10); }, "10"},
	{"utoa_max", [] { return vx_utoa(ULONG_MAX); }, "18446744073709551615"},
};

INSTANTIATE_TEST_SUITE_P(libvx, decimal_text, testing::ValuesIn(decimal_cases), vx_test::case_name{});

constexpr const char decimal[] = "0123456789";
constexpr const char hex[] = "0123456789abcdef";

struct convert_case {
	const char *name;
	const char *nbr;
	const char *base_from;
	const char *base_to;
	const char *expected;	// null: rejected
};

void PrintTo(const convert_case &c, std::ostream *os)
{
	*os << c.name << " \"" << c.nbr << '"';
}

class convertbase : public testing::TestWithParam<convert_case> {};

// nbr is a heap copy: on success the routine frees it (the sanitizer build
// reports a leak otherwise); on rejection the caller still owns it (a
// double free would be reported).
TEST_P(convertbase, rewrites_or_keeps_input)
{
	const convert_case &c = GetParam();
	char *nbr = vx_strdup(c.nbr);
	char *result;

	ASSERT_NE(nbr, nullptr);
	result = vx_convertbase_free(nbr, c.base_from, c.base_to);
	if (c.expected) {
		EXPECT_STREQ(result, c.expected);
		std::free(result);
	} else {
		EXPECT_EQ(result, nullptr);
		// A rejected input must also keep its text, so nothing may be written into nbr before
		// every check has passed.
		EXPECT_STREQ(nbr, c.nbr);
		std::free(nbr);
	}
}

// The limit is on the magnitude: 18446744073709551615 is the largest unsigned long and becomes
// sixteen f digits, while one more is rejected, not wrapped to 0. A single leading minus is
// carried over, as in "-255" to "-ff"; a plus is refused, unlike in vx_atoi. Leading zeros are
// dropped, but a lone "0" stays.
const convert_case convert_cases[] = {
	{"to_hex", "255", decimal, hex, "ff"},
	{"zero", "0", decimal, hex, "0"},
	{"max", "18446744073709551615", decimal, hex, "ffffffffffffffff"},
	{"negative", "-255", decimal, hex, "-ff"},
	{"hex_to_decimal_max", "ffffffffffffffff", hex, decimal, "18446744073709551615"},
	{"to_binary", "5", decimal, "01", "101"},
	{"leading_zeros", "000255", decimal, hex, "ff"},
	{"two_pow_64", "18446744073709551616", decimal, hex, nullptr},
	{"hex_two_pow_64", "10000000000000000", hex, decimal, nullptr},
	{"bad_digit", "2a", decimal, hex, nullptr},
	{"empty", "", decimal, hex, nullptr},
	{"sign_only", "-", decimal, hex, nullptr},
	{"two_signs", "--5", decimal, hex, nullptr},
	{"plus_sign", "+5", decimal, hex, nullptr},
	{"bad_base_from", "5", "0123456789+", hex, nullptr},
	{"bad_base_to", "5", decimal, "0", nullptr},
};

INSTANTIATE_TEST_SUITE_P(libvx, convertbase, testing::ValuesIn(convert_cases), vx_test::case_name{});

TEST(convertbase, null_input_is_rejected)
{
	EXPECT_EQ(vx_convertbase_free(nullptr, decimal, hex), nullptr);
}

struct base_case {
	const char *name;
	const char *base;
	bool valid;
};

class base_validity : public testing::TestWithParam<base_case> {};

TEST_P(base_validity, accepts_only_printable_distinct_unsigned_digits)
{
	const base_case &c = GetParam();
	EXPECT_EQ(is_base(c.base, base_rule::number_text), c.valid);
}

// The edges '!' and '~' are 0x21 and 0x7e, the first and last printable ASCII characters after the
// space. The bytes 0x80 and 0xff are negative where char is signed, so a check with only an upper
// bound would let them in. "0120" repeats a digit that is not next to its twin, which comparing
// neighbours would miss.
const base_case base_cases[] = {
	{"binary", "01", 1},
	{"hex", hex, 1},
	{"printable_edges", "!~", 1},
	{"empty", "", 0},
	{"one_digit", "0", 0},
	{"repeated", "00", 0},
	{"repeated_far", "0120", 0},
	{"plus", "0+1", 0},
	{"minus", "01-", 0},
	{"space", "0 1", 0},
	{"tab", "0\t1", 0},
	{"del", "0\x7f", 0},
	{"high_byte", "01\x80", 0},
	{"byte_ff", "01\xff", 0},
};

INSTANTIATE_TEST_SUITE_P(libvx, base_validity, testing::ValuesIn(base_cases), vx_test::case_name{});

TEST(nbr_validity, digits_of_a_valid_base_only)
{
	EXPECT_TRUE(is_nbr_valid("101", "01"));
	EXPECT_FALSE(is_nbr_valid("102", "01"));
	EXPECT_FALSE(is_nbr_valid("", "01"));
	// The digit does belong to the base; the base itself is refused, having one digit.
	EXPECT_FALSE(is_nbr_valid("0", "0"));
}

TEST(base_2_decimal, flags_overflow)
{
	// ULONG_MAX is a valid result, so overflow needs the empty optional and cannot be told by a
	// special number.
	EXPECT_EQ(base_2_decimal("18446744073709551615", decimal), ULONG_MAX);
	EXPECT_EQ(base_2_decimal("18446744073709551616", decimal), std::nullopt);
}

} // namespace
