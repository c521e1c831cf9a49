// The mark on its own: made by a forked process, and looked at in it and
// in processes that hold it or imitate it.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "forked.h"
#include "protocol.h"
#include "server_mark.h"

namespace {

// A process that made its mark and holds the given PIDs in it, until it
// is told to go.
forked maker(std::vector<pid_t> held)
{
	return forked([held](forked &self) {
		own_mark mark;
		if (!hold_mark(mark, silence_seconds))
			return false;
		publish_held(mark, held.data(), static_cast<int>(held.size()));
		self.tell();
		return self.hear(60s);
	});
}

// A descriptor of pid's named as the mark, opened.
int open_descriptor_named_mark(pid_t pid)
{
	for (int fd = 0; fd < 64; fd++) {
		std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
		char link[256];
		ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
		if (length > 0 && std::string(link, static_cast<size_t>(length)) == "/memfd:vx-server (deleted)")
			return open(path.c_str(), O_RDONLY | O_CLOEXEC);
	}
	return -1;
}

// A process that holds what made gives it: a descriptor of its own on
// the same file, or a file of the mark's name holding a copy.
enum class imitation { holds_it, copies_it, names_it };

forked imitator(pid_t made, imitation how)
{
	return forked([made, how](forked &self) {
		int servers = open_descriptor_named_mark(made);
		if (how != imitation::holds_it) {
			int own = memfd_create("vx-server", MFD_CLOEXEC);
			char block[512];
			ssize_t got = pread(servers, block, sizeof block, 0);
			if (own < 0 || got <= 0 ||
			    (how == imitation::copies_it && write(own, block, static_cast<size_t>(got)) != got))
				return false;
			close(servers);
		} else if (servers < 0) {
			return false;
		}
		self.tell();
		return self.hear(60s);
	});
}

TEST(server_mark, proves_its_maker_and_no_one_else)
{
	forked server = maker({});
	ASSERT_TRUE(server.hear());
	forked holder = imitator(server.pid(), imitation::holds_it);
	forked copier = imitator(server.pid(), imitation::copies_it);
	forked namesake = imitator(server.pid(), imitation::names_it);
	for (forked *process : {&holder, &copier, &namesake})
		ASSERT_TRUE(process->hear());

	mark_look made = look_for_mark(server.pid());
	EXPECT_EQ(made.is, mark::made);
	EXPECT_GE(made.fd, 0);
	close(made.fd);
	int line = open_mark(server.pid());
	EXPECT_GE(line, 0);
	close(line);
	for (forked *process : {&holder, &copier}) {
		mark_look held = look_for_mark(process->pid());
		EXPECT_EQ(held.is, mark::held);
		EXPECT_EQ(held.maker, server.pid());
		EXPECT_EQ(held.fd, -1);
	}
	EXPECT_EQ(look_for_mark(namesake.pid()).is, mark::none);
	EXPECT_EQ(look_for_mark(getpid()).is, mark::none);
	for (forked *process : {&holder, &copier, &namesake}) {
		errno = 0;
		EXPECT_EQ(open_mark(process->pid()), -1);
		EXPECT_EQ(errno, ENOENT);
	}

	// Its maker gone, the mark names nobody.
	server.kill_and_reap();
	EXPECT_EQ(look_for_mark(holder.pid()).is, mark::none);
	EXPECT_EQ(look_for_mark(copier.pid()).is, mark::none);
}

TEST(server_mark, says_whom_the_server_holds_a_bit_for)
{
	forked server = maker({4242, 4343});
	ASSERT_TRUE(server.hear());
	mark_look made = look_for_mark(server.pid());
	ASSERT_EQ(made.is, mark::made);

	EXPECT_EQ(holds_bit_for(made.fd, 4242).is, found::yes);
	EXPECT_EQ(holds_bit_for(made.fd, 4343).is, found::yes);
	EXPECT_EQ(holds_bit_for(made.fd, 4444).is, found::no);
	close(made.fd);
}

// With no descriptor to look with, a client cannot tell: never "no mark".
TEST(server_mark, cannot_tell_without_a_descriptor)
{
	forked server = maker({});
	ASSERT_TRUE(server.hear());
	pid_t pid = server.pid();
	forked looker([pid](forked &) {
		struct rlimit limit;
		getrlimit(RLIMIT_NOFILE, &limit);
		limit.rlim_cur = 0;
		if (setrlimit(RLIMIT_NOFILE, &limit) == -1)
			return false;
		mark_look seen = look_for_mark(pid);
		errno = 0;
		return seen.is == mark::cannot_tell && seen.err == EMFILE && open_mark(pid) == -1 &&
		       errno == EMFILE;
	});
	EXPECT_EQ(looker.finish(), 0);
}

} // namespace
