// The one reader of a whole file, on a pipe: it reads to the end, however
// long, zero bytes and all, and says how long that was.

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "forked.h"
#include "whole_file.h"

namespace {

TEST(whole_file, reads_a_pipe_to_its_end_zero_bytes_included)
{
	std::string text;
	for (int i = 0; text.size() < 100000; i++)
		text += std::to_string(i) + '\0';
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	forked writer([&](forked &) {
		close(ends[0]);
		bool whole = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
		close(ends[1]);
		return whole;
	});
	close(ends[1]);
	size_t length = 0;

	char *read = read_whole(ends[0], &length);
	close(ends[0]);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(std::string(read, length), text);
	EXPECT_EQ(read[length], '\0');
	free(read);
	EXPECT_EQ(writer.finish(), 0);
}

TEST(whole_file, says_why_it_cannot_read)
{
	size_t length = 0;

	errno = 0;
	EXPECT_EQ(read_whole(-1, &length), nullptr);
	EXPECT_EQ(errno, EBADF);
}

} // namespace
