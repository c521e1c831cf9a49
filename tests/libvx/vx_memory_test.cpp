/*
 * Checks the block routines of libvx on small buffers: moving, filling, clearing and allocating.
 * The moves run from a table of offsets into one string, the rest as single tests. Buffers keep
 * letters on both sides of the touched range, so a write too far changes the compared text.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "libvx.h"

namespace {

using vx_test::PrintTo;

struct memmove_case {
	const char *name;
	size_t dst;	// offsets into "abcdefgh"
	size_t src;
	size_t len;
	const char *expected;
};

class memmove_test : public testing::TestWithParam<memmove_case> {};

TEST_P(memmove_test, copies_as_if_through_a_buffer)
{
	const memmove_case &c = GetParam();
	char buf[] = "abcdefgh";

	EXPECT_EQ(vx_memmove(buf + c.dst, buf + c.src, c.len), buf + c.dst);
	EXPECT_STREQ(buf, c.expected);
}

// For overlap_dst_above, a plain front-to-back copy would read bytes it had already overwritten
// and give "aaaaaagh".
const memmove_case memmove_cases[] = {
	{"overlap_dst_above", 1, 0, 5, "aabcdegh"},
	{"overlap_dst_below", 0, 1, 5, "bcdeffgh"},
	{"same_block", 2, 2, 4, "abcdefgh"},
	{"disjoint", 4, 0, 4, "abcdabcd"},
	{"nothing", 0, 4, 0, "abcdefgh"},
};

INSTANTIATE_TEST_SUITE_P(libvx, memmove_test, testing::ValuesIn(memmove_cases),
			 vx_test::case_name{});

TEST(memset, low_byte_over_len_bytes_only)
{
	char buf[] = "abcdef";

	// The fill value is cut to its low byte: 0x141 becomes 0x41, 'A'.
	EXPECT_EQ(vx_memset(buf + 1, 0x141, 3), buf + 1);
	EXPECT_STREQ(buf, "aAAAef");
	vx_memset(buf, 'z', 0);
	EXPECT_STREQ(buf, "aAAAef");
}

TEST(bzero, clears_n_bytes_only)
{
	char buf[] = "abcdef";

	vx_bzero(buf + 2, 2);
	// The explicit length 6 keeps the comparison going past the zero bytes, where a C string would
	// end.
	EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0ef", 6));
	vx_bzero(buf, 0);
	EXPECT_EQ(buf[0], 'a');
}

bool all_zero(const void *block, size_t size)
{
	const unsigned char *p = static_cast<const unsigned char *>(block);

	for (size_t i = 0; i < size; i++)
		if (p[i])
			return false;
	return true;
}

TEST(memalloc, zero_size_is_null)
{
	EXPECT_EQ(vx_memalloc(0), nullptr);
}

// strnew's size leaves out the terminator it adds.
TEST(new_blocks, are_zero_filled)
{
	const struct {
		void *block;
		size_t size;
	} blocks[] = {
		{vx_memalloc(1), 1},
		{vx_memalloc(100), 100},
		{vx_strnew(0), 1},
		{vx_strnew(40), 41},
	};

	for (const auto &b : blocks) {
		// Not an ASSERT: leaving here would leak the blocks not yet freed.
		EXPECT_NE(b.block, nullptr);
		if (b.block) {
			EXPECT_TRUE(all_zero(b.block, b.size));
		}
		std::free(b.block);
	}
}

TEST(strnew, size_that_cannot_take_a_terminator)
{
	// SIZE_MAX plus one for the terminator wraps to 0, so the size must be refused before it is
	// used.
	EXPECT_EQ(vx_strnew(SIZE_MAX), nullptr);
}

} // namespace
