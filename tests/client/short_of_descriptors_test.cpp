// A client without a descriptor to spare for /proc cannot tell what its
// target is: it says so, naming the failure, and sends nothing, whatever
// the target.

#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "proc_status.h"
#include "pty_shell.h"
#include "server_process.h"

namespace {

using vx_test::PrintTo;

// The target, and whether it took anything.
class watched_target {
public:
	virtual ~watched_target() = default;
	virtual pid_t pid() const = 0;
	virtual void expect_untouched() = 0;
};

class watched_sleep : public watched_target {
public:
	watched_sleep()
	{
		eventually([&] { return proc_status(pid(), "Name") == "sleep"; });
	}
	pid_t pid() const override { return sleep_.pid(); }
	void expect_untouched() override
	{
		EXPECT_TRUE(proc_status(pid(), "State").starts_with("S")) << "the sleep was hurt";
	}

private:
	child_process sleep_{{"sleep", "600"}};
};

class watched_server : public watched_target {
public:
	pid_t pid() const override { return server_.pid(); }
	void expect_untouched() override
	{
		EXPECT_EQ(server_.output(1, 300ms), "");
		EXPECT_EQ(server_.errors("", 0ms), "");
	}

private:
	server_process server_;
};

struct short_case {
	const char *name;
	std::unique_ptr<watched_target> (*start)();
	int descriptors;	// its limit: its standard three, its mark and the pidfd
};

class short_of_descriptors : public testing::TestWithParam<short_case> {};

TEST_P(short_of_descriptors, the_client_says_so_and_sends_nothing)
{
	if (find_in_path("prlimit").empty())
		GTEST_SKIP() << "prlimit is not installed";
	std::unique_ptr<watched_target> process = GetParam().start();
	std::string pid = std::to_string(process->pid());

	exit_report r = child_process({"prlimit", "--nofile=" + std::to_string(GetParam().descriptors),
				       VX_CLIENT_PATH, "-q", pid, "hi"},
				      output::piped, isolation::own_session)
				.finish();

	EXPECT_EQ(r.status, 2) << r.err;
	EXPECT_EQ(r.err, "client: cannot tell whether process " + pid +
				 " is our server: Too many open files; nothing sent\n");
	process->expect_untouched();
}

const short_case short_cases[] = {
	{"sleep", [] { return std::unique_ptr<watched_target>(new watched_sleep); }, 5},
	{"our_server", [] { return std::unique_ptr<watched_target>(new watched_server); }, 5},
};

INSTANTIATE_TEST_SUITE_P(client, short_of_descriptors, testing::ValuesIn(short_cases),
			 vx_test::case_name{});

} // namespace
