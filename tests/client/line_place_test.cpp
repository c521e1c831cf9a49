// Where the clients' line is kept, chosen in this process: in the
// server's mark, else in the directory named (named_places.h) when it is
// the user's own, else in the user's cache; and what is said of each
// place that will not do.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "forked.h"
#include "line_place.h"
#include "named_places.h"
#include "protocol.h"
#include "server_mark.h"

namespace {

using vx_test::PrintTo;

class named_dir : public testing::TestWithParam<named_place_case> {
protected:
	named_place place_;
};

TEST_P(named_dir, is_used_only_when_it_is_the_users_own)
{
	const named_place_case &c = GetParam();
	if (!can_make(c))
		GTEST_SKIP() << "only root can give a directory to another user";
	ASSERT_TRUE(place_.made());
	c.make(place_.dir(), place_.outside());
	line_place where;

	t_turnstile line = open_line(getpid(), where);
	ASSERT_GE(line.fd, 0) << "the cache would not do either";
	EXPECT_EQ(line.region, region_of(getpid()));
	EXPECT_FALSE(where.in_mark);
	if (!c.why) {
		EXPECT_EQ(where.refusals, 0);
	} else {
		ASSERT_EQ(where.refusals, 1);
		EXPECT_EQ(where.refused[0].dir, place_.dir());
		EXPECT_STREQ(where.refused[0].why, c.why);
		EXPECT_EQ(where.used, cache_line_directory());
		EXPECT_FALSE(where.usual_missing) << "a place named is never the runtime directory";
	}
	EXPECT_TRUE(place_.nothing_outside()) << "something was created outside";
	EXPECT_EQ(place_.has_lock_file(), keeps_lock_file(c));
	close(line.fd);
}

INSTANTIATE_TEST_SUITE_P(line_place, named_dir, testing::ValuesIn(named_places),
			 vx_test::case_name{});

// A server that made its mark keeps its line there, and there only: one
// whose mark cannot be opened has no line, whatever other place there is,
// for its other clients stand in the mark.
struct mark_case {
	const char *name;
	bool short_of_descriptors;	// the client cannot open the mark
};

class in_the_mark : public testing::TestWithParam<mark_case> {};

TEST_P(in_the_mark, or_nowhere)
{
	bool short_of_descriptors = GetParam().short_of_descriptors;
	forked server([](forked &self) {
		own_mark mark;
		if (!hold_mark(mark, silence_seconds))
			return false;
		self.tell();
		return self.hear(60s);
	});
	ASSERT_TRUE(server.hear());
	unsetenv("VX_TURNSTILE_DIR");
	pid_t pid = server.pid();
	forked client([pid, short_of_descriptors](forked &) {
		struct rlimit none = {0, 0};
		getrlimit(RLIMIT_NOFILE, &none);
		none.rlim_cur = 0;
		if (short_of_descriptors && setrlimit(RLIMIT_NOFILE, &none) == -1)
			return false;
		line_place where;
		t_turnstile line = open_line(pid, where);
		if (short_of_descriptors)
			return line.fd < 0 && where.in_mark && where.refusals == 1 &&
			       !strcmp(where.refused[0].dir, "its mark") &&
			       !strcmp(where.refused[0].why, strerror(EMFILE));
		return line.fd >= 0 && line.region == 0 && where.refusals == 0 && !where.in_mark;
	});
	EXPECT_EQ(client.finish(), 0);
	server.tell();
}

INSTANTIATE_TEST_SUITE_P(line_place, in_the_mark,
			 testing::Values(mark_case{"opened", false},
					 mark_case{"that_cannot_be_opened", true}),
			 vx_test::case_name{});

} // namespace
