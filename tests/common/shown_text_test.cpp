// What a terminal is shown of a message: control characters in caret
// notation, bytes that are no UTF-8 (and C1 controls) as \xNN, everything
// else as it came; a sequence judged only once it has all come.

#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "shown_text.h"

namespace {

using vx_test::PrintTo;

// The message fed one byte a call, as the server writes it, then ended.
std::string shown_of(const std::string &bytes)
{
	unfinished_sequence held = {};
	std::string shown;
	char out[shown_max];

	for (char c : bytes)
		shown.append(out, show_byte(held, static_cast<unsigned char>(c), out));
	shown.append(out, show_unfinished(held, out));
	return shown;
}

struct shown_case {
	const char *name;
	const char *bytes;
	const char *shown;
};

class shown_text : public testing::TestWithParam<shown_case> {};

TEST_P(shown_text, shows_each_byte_as_the_table_says)
{
	const shown_case &c = GetParam();

	EXPECT_EQ(shown_of(c.bytes), c.shown);
}

// Hex escapes are split where a hex digit follows.
const shown_case shown_cases[] = {
	{"plain_text", "hello, world", "hello, world"},
	{"escape", "\x1b[2J", "^[[2J"},
	{"bell", "\a", "^G"},
	{"backspace", "\b", "^H"},
	{"carriage_return", "\r", "^M"},
	{"delete", "\x7f", "^?"},
	{"first_and_last_c0_controls", "\x01\x1f", "^A^_"},
	{"tab_as_it_came", "a\tb", "a\tb"},
	{"newline_as_it_came", "a\nb", "a\nb"},
	{"a_title_and_a_cleared_screen", "A\x1b]0;pwned\aB\x1b[2JC", "A^[]0;pwned^GB^[[2JC"},
	{"caret_and_backslash_as_they_came", "^[ \\x41", "^[ \\x41"},
	{"two_byte_utf8", "h\xc3\xa9llo", "h\xc3\xa9llo"},
	{"three_byte_utf8", "\xe2\x9c\x93", "\xe2\x9c\x93"},
	{"four_byte_utf8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
	{"only_non_ascii", "\xe6\x97\xa5\xe6\x9c\xac\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac\xc3\xa9"},
	{"edges_of_the_ranges", "\xc2\xa0\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",
	 "\xc2\xa0\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf"},
	{"c1_controls", "\xc2\x80\xc2\x9b", "\\xc2\\x80\\xc2\\x9b"},
	{"overlong_two_byte", "\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf"},
	{"overlong_three_byte", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
	{"overlong_four_byte", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
	{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
	{"past_the_last_code_point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
	{"never_a_lead", "\xf5\xff", "\\xf5\\xff"},
	{"stray_continuation", "a\xbf" "b", "a\\xbfb"},
	{"truncated_at_the_end", "ok\xe2\x9c", "ok\\xe2\\x9c"},
	{"four_byte_truncated_at_the_end", "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
	{"broken_by_ascii", "\xc3" "A", "\\xc3" "A"},
	{"broken_by_a_control", "\xe2\x9c\x1b", "\\xe2\\x9c^["},
	{"broken_by_the_lead_of_a_whole_one", "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
	{"empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(shown_text, shown_text, testing::ValuesIn(shown_cases),
			 vx_test::case_name{});

// The worst a call can face: the longest unfinished sequence broken by
// any byte.
TEST(shown_text, no_call_writes_more_than_shown_max)
{
	for (const char *prefix : {"", "\xc3", "\xe2\x9c", "\xf0\x9f\x98"}) {
		for (int byte = 1; byte < 256; byte++) {
			unfinished_sequence held = {};
			char out[shown_max];
			for (const char *p = prefix; *p; p++)
				ASSERT_EQ(show_byte(held, static_cast<unsigned char>(*p), out), 0u);
			EXPECT_LE(show_byte(held, static_cast<unsigned char>(byte), out), shown_max);
			EXPECT_LE(show_unfinished(held, out), shown_max);
		}
	}
}

// What one message left unfinished is no part of the next.
TEST(shown_text, an_unfinished_sequence_ends_with_its_message)
{
	unfinished_sequence held = {};
	char out[shown_max];

	EXPECT_EQ(show_byte(held, 0xE2, out), 0u);
	EXPECT_EQ(std::string(out, show_unfinished(held, out)), "\\xe2");
	EXPECT_EQ(show_unfinished(held, out), 0u);
	EXPECT_EQ(std::string(out, show_byte(held, 0x9C, out)), "\\x9c");
}

} // namespace
