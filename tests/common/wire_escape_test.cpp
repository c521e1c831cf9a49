// The escape of bytes beyond ASCII: what each byte goes as on the wire,
// and what the wire's characters give back, byte for byte.

#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "wire_escape.h"

namespace {

using vx_test::PrintTo;

std::string escaped(const std::string &text)
{
	std::string wire;
	char out[escape_max];

	for (unsigned char byte : text)
		wire.append(out, escape_byte(byte, out));
	return wire;
}

// The wire's characters decoded, the terminator at their end included.
std::string unescaped_text(const std::string &wire)
{
	escape_state state = escape_state::outside;
	std::string text;

	for (unsigned char c : wire + '\0') {
		unescaped got = unescape(state, c);
		if (got.has_byte)
			text += static_cast<char>(got.byte);
	}
	return text;
}

struct escape_case {
	const char *name;
	std::string text;
	std::string wire;
};

class wire_escape : public testing::TestWithParam<escape_case> {};

TEST_P(wire_escape, goes_as_the_table_says_and_comes_back_whole)
{
	const escape_case &c = GetParam();

	EXPECT_EQ(escaped(c.text), c.wire);
	EXPECT_EQ(escaped_size(c.text.data(), c.text.size()), c.wire.size());
	EXPECT_EQ(unescaped_text(c.wire), c.text + '\0');
}

const escape_case escape_cases[] = {
	{"ascii_as_it_is", "Hello, world\x01\x7f", "Hello, world\x01\x7f"},
	{"first_escaped_byte", "\x80", "\x10\x01"},
	{"last_two_character_byte", "\xfd", "\x10\x7e"},
	{"fe_takes_three", "\xfe", "\x10\x7f\x01"},
	{"ff_takes_three", "\xff", "\x10\x7f\x02"},
	{"the_lead_itself_takes_three", "\x10", "\x10\x7f\x10"},
	{"two_byte_utf8", "\xc3\xa9", "\x10\x44\x10\x2a"},
	{"three_byte_utf8", "\xe2\x9c\x93", "\x10\x63\x10\x1d\x10\x14"},
	{"four_byte_utf8", "\xf0\x9f\x98\x80", "\x10\x71\x10\x20\x10\x19\x10\x01"},
	{"lead_after_an_escape", "\xc3\x10", "\x10\x44\x10\x7f\x10"},
};

INSTANTIATE_TEST_SUITE_P(common, wire_escape, testing::ValuesIn(escape_cases), vx_test::case_name{});

// Every byte but zero: ASCII but DLE as itself, the rest as an escape of
// 7-bit characters none of which is zero, and back again.
TEST(wire_escape, carries_every_byte_but_zero_in_seven_bits)
{
	for (int byte = 1; byte <= 0xFF; byte++) {
		std::string text(1, static_cast<char>(byte));
		std::string wire = escaped(text);
		bool as_itself = byte < 0x80 && byte != 0x10;
		EXPECT_EQ(wire.size(), as_itself ? 1u : byte >= 0xFE || byte == 0x10 ? 3u : 2u) << byte;
		for (unsigned char c : wire)
			EXPECT_TRUE(c >= 1 && c <= 0x7F) << byte;
		EXPECT_EQ(unescaped_text(wire), text + '\0') << byte;
	}
}

struct cut_case {
	const char *name;
	std::string wire;	// then the terminator
	std::string text;
};

class cut_escape : public testing::TestWithParam<cut_case> {};

// The terminator cuts an escape begun: nothing of it is given, the
// terminator is, and the next message begins outside any escape.
TEST_P(cut_escape, gives_nothing_of_itself_and_ends_the_message)
{
	EXPECT_EQ(unescaped_text(GetParam().wire), GetParam().text + '\0');
}

const cut_case cut_cases[] = {
	{"after_the_lead", "ab\x10", "ab"},
	{"after_the_wide_mark", "ab\x10\x7f", "ab"},
	{"lead_alone", "\x10", ""},
	// No escape of ours, from no client of ours: the third stands for itself.
	{"unknown_third_stands_for_itself", "\x10\x7f" "A", "A"},
};

INSTANTIATE_TEST_SUITE_P(common, cut_escape, testing::ValuesIn(cut_cases), vx_test::case_name{});

TEST(wire_escape, each_message_begins_outside_an_escape)
{
	escape_state state = escape_state::after_wide;

	EXPECT_EQ(unescape(state, '\0').byte, 0);
	EXPECT_EQ(state, escape_state::outside);
	unescaped got = unescape(state, 'A');
	EXPECT_TRUE(got.has_byte);
	EXPECT_EQ(got.byte, 'A');
}

} // namespace
