// Where the line cannot be kept anywhere, nothing is sent: clients
// started together at a peer server, which has no mark to keep it in,
// would mix their bits there.  The places are made unusable in a mount
// namespace of the test's own: a read-only file system over the home, so
// that no cache can be made in it, and for the runtime directory a file
// system of the test's own over /run.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "peer_process.h"
#include "private_namespaces.h"
#include "proc_status.h"

namespace {

using vx_test::PrintTo;

// A file system mounted on dir for as long as the object lives.  Only
// ever in a mount namespace of the test's own.
class mounted {
public:
	mounted(const std::string &dir, unsigned long flags)
	{
		if (inside_private_namespaces() &&
		    mount("vx-test", dir.c_str(), "tmpfs", flags, "mode=0755") == 0)
			dir_ = dir;
		else
			reason_ = inside_private_namespaces() ? std::strerror(errno)
							      : "not in a mount namespace of its own";
	}
	~mounted()
	{
		if (!dir_.empty())
			umount2(dir_.c_str(), MNT_DETACH);
	}
	mounted(const mounted &) = delete;
	mounted &operator=(const mounted &) = delete;

	bool done() const { return !dir_.empty(); }
	const std::string &reason() const { return reason_; }

private:
	std::string dir_;
	std::string reason_;
};

// The user's own directory that the clients look at first, made as the
// row says; returns it.
enum class first_place { named_open_to_all, runtime_open_to_all, no_runtime };

std::string make_first_place(first_place how, const std::string &scratch)
{
	std::string runtime = "/run/user/" + std::to_string(getuid());

	switch (how) {
	case first_place::named_open_to_all:
		mkdir((scratch + "/open").c_str(), 0700);
		chmod((scratch + "/open").c_str(), 0755);
		setenv("VX_TURNSTILE_DIR", (scratch + "/open").c_str(), 1);
		return scratch + "/open";
	case first_place::runtime_open_to_all:
		mkdir("/run/user", 0755);
		mkdir(runtime.c_str(), 0700);
		chmod(runtime.c_str(), 0755);
		break;
	case first_place::no_runtime:
		break;
	}
	unsetenv("VX_TURNSTILE_DIR");
	return runtime;
}

struct nowhere_case {
	const char *name;
	first_place first;
	const char *why;	// why the first place will not do
};

class nowhere : public testing::TestWithParam<nowhere_case> {};

TEST_P(nowhere, to_keep_the_line_clients_started_together_send_nothing)
{
	if (!inside_private_namespaces())
		return rerun_inside_private_namespaces();
	std::string home = getpwuid(getuid())->pw_dir;
	mounted run("/run", 0);
	mounted read_only_home(home, MS_RDONLY);
	if (!run.done() || !read_only_home.done())
		GTEST_SKIP() << "cannot mount a tmpfs here: " << run.reason() << read_only_home.reason();
	std::string first = make_first_place(GetParam().first, std::getenv("VX_TURNSTILE_DIR"));
	peer_process peer({VX_PEER_SIGNALFD_PATH});
	pid_t pid = peer.pid();
	// From here on the peer wakes only for a signal.
	ASSERT_TRUE(eventually([&] { return asleep_in(pid, SYS_read); }));
	std::string woken = proc_status(pid, "voluntary_ctxt_switches");
	std::vector<std::unique_ptr<child_process>> clients;

	for (int i = 0; i < 20; i++)
		clients.push_back(std::make_unique<child_process>(
			std::vector<std::string>{VX_CLIENT_PATH, "-q", std::to_string(pid),
						 std::to_string(i) + ": a message that must not be mixed"},
			output::null, isolation::own_session));
	std::string cache = home + "/.cache";
	std::string said = "client: cannot keep the line for server " + std::to_string(pid) + " in " +
			   first + " (" + GetParam().why + ") or in " + cache +
			   "/vx (cannot make it: Read-only file system); nothing sent: set "
			   "VX_TURNSTILE_DIR to a directory of your own with mode 0700, or make " +
			   cache + " writable\n";
	for (auto &sender : clients) {
		exit_report r = sender->finish(60s);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, said);
	}
	EXPECT_EQ(proc_status(pid, "voluntary_ctxt_switches"), woken) << "a bit reached the peer";
	EXPECT_FALSE(signal_pending(pid, SIGUSR1) || signal_pending(pid, SIGUSR2));
	EXPECT_EQ(peer.output(0, 0ms), "");
	EXPECT_EQ(system_call_in(pid), SYS_read) << "the peer is not waiting as it was";
}

const nowhere_case nowheres[] = {
	{"named_directory_open_to_all", first_place::named_open_to_all, "its mode is not 0700"},
	{"runtime_directory_open_to_all", first_place::runtime_open_to_all, "its mode is not 0700"},
	{"no_runtime_directory", first_place::no_runtime, "it does not exist"},
};

INSTANTIATE_TEST_SUITE_P(client, nowhere, testing::ValuesIn(nowheres), vx_test::case_name{});

} // namespace
