#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "libvx.h"

namespace {

using vx_test::PrintTo;

// Positions are indices into the searched text; -1 stands for null.
long index_in(const char *found, const char *text)
{
	return found ? found - text : -1;
}

struct strchr_case {
	const char *name;
	const char *s;
	int c;
	long expected;
};

class strchr_test : public testing::TestWithParam<strchr_case> {};

TEST_P(strchr_test, finds_first_position)
{
	const strchr_case &c = GetParam();
	EXPECT_EQ(index_in(vx_strchr(c.s, c.c), c.s), c.expected);
}

const strchr_case strchr_cases[] = {
	{"terminator", "abc", 0, 3},
	{"absent", "abc", 'd', -1},
	{"first_of_two", "abab", 'b', 1},
	{"empty_text_terminator", "", 0, 0},
	{"empty_text_absent", "", 'a', -1},
	// A character is compared by its signed value.
	{"high_byte_signed", "a\x80", -128, 1},
	{"high_byte_unsigned_value", "a\x80", 0x80, -1},
};

INSTANTIATE_TEST_SUITE_P(libvx, strchr_test, testing::ValuesIn(strchr_cases), vx_test::case_name{});

struct strchrset_case {
	const char *name;
	const char *s;
	const char *set;
	long expected;	// index in set
};

class strchrset_test : public testing::TestWithParam<strchrset_case> {};

TEST_P(strchrset_test, first_character_of_set_present_in_text)
{
	const strchrset_case &c = GetParam();
	EXPECT_EQ(index_in(vx_strchrset(c.s, c.set), c.set), c.expected);
}

const strchrset_case strchrset_cases[] = {
	{"hex_prefix", "xX", "0x0f", 1},
	{"set_order_wins", "hello", "le", 0},
	{"none", "abc", "xyz", -1},
	{"empty_set", "abc", "", -1},
	{"empty_text", "", "abc", -1},
	// A class string as s, a text as set: the first character of the text
	// that belongs to the class.
	{"class_in_text", "0123456789", "width 12", 6},
};

INSTANTIATE_TEST_SUITE_P(libvx, strchrset_test, testing::ValuesIn(strchrset_cases), vx_test::case_name{});

struct strcmp_case {
	const char *name;
	const char *s1;
	const char *s2;
	int expected;
};

class strcmp_test : public testing::TestWithParam<strcmp_case> {};

TEST_P(strcmp_test, difference_of_unsigned_bytes)
{
	const strcmp_case &c = GetParam();
	EXPECT_EQ(vx_strcmp(c.s1, c.s2), c.expected);
}

const strcmp_case strcmp_cases[] = {
	{"equal", "abc", "abc", 0},
	{"both_empty", "", "", 0},
	{"shorter_first", "a", "a\x80", -128},
	{"shorter_second", "a\x80", "a", 128},
	{"high_against_low", "\xff", "\x01", 254},
	{"prefix", "ab", "abc", -'c'},
	{"differ", "abd", "abc", 1},
};

INSTANTIATE_TEST_SUITE_P(libvx, strcmp_test, testing::ValuesIn(strcmp_cases), vx_test::case_name{});

TEST(strdup, copies_into_a_new_string)
{
	const char src[] = "two words\x80";
	char *dup = vx_strdup(src);

	ASSERT_NE(dup, nullptr);
	EXPECT_NE(dup, src);
	EXPECT_STREQ(dup, src);
	std::free(dup);
}

struct concat_case {
	const char *name;
	const char *str1;
	const char *str2;
	const char *expected;
};

class concat_free_test : public testing::TestWithParam<concat_case> {};

// The inputs are heap copies: the routine frees them, and the sanitizer
// build reports any that it leaks.
TEST_P(concat_free_test, joins_and_releases_both)
{
	const concat_case &c = GetParam();
	char *str1 = c.str1 ? vx_strdup(c.str1) : nullptr;
	char *str2 = c.str2 ? vx_strdup(c.str2) : nullptr;
	char *joined = vx_concat_free(str1, str2);

	if (c.expected)
		EXPECT_STREQ(joined, c.expected);
	else
		EXPECT_EQ(joined, nullptr);
	std::free(joined);
}

const concat_case concat_cases[] = {
	{"two", "ab", "cd", "abcd"},
	{"empty_first", "", "x", "x"},
	{"empty_second", "x", "", "x"},
	{"both_empty", "", "", ""},
	// A null input is an earlier failure in the caller's chain.
	{"null_first", nullptr, "cd", nullptr},
	{"null_second", "ab", nullptr, nullptr},
	{"both_null", nullptr, nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(libvx, concat_free_test, testing::ValuesIn(concat_cases), vx_test::case_name{});

} // namespace
