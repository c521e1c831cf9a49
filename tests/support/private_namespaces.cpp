/*
 * Runs a test a second time in PID and mount namespaces of its own and turns that run's exit
 * status and output into the result of the run outside. The outer run hands its namespace names
 * down in an environment variable, and the inner run compares them with its own, so the variable
 * alone is not enough. Both functions that open ns_last_pid make that comparison first, which
 * keeps them off the PID counter of the outer namespace.
 */
#include "private_namespaces.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

// Set for the run inside: the namespaces of the run outside, as
// /proc/self/ns names them, "pid mnt".
const char inside_mark[] = "VX_OUTER_NAMESPACES";
const char last_pid_file[] = "/proc/sys/kernel/ns_last_pid";

std::string namespace_of(const char *kind)
{
	char link[PATH_MAX];
	std::string path = std::string("/proc/self/ns/") + kind;
	// readlink adds no zero at the end, so the string is built from the size it returns; a
	// failure, -1, gives an empty name.
	ssize_t size = readlink(path.c_str(), link, sizeof link - 1);

	return size > 0 ? std::string(link, static_cast<size_t>(size)) : "";
}

std::string own_namespaces()
{
	return namespace_of("pid") + " " + namespace_of("mnt");
}

std::string own_program()
{
	char path[PATH_MAX];
	ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);

	return size > 0 ? std::string(path, static_cast<size_t>(size)) : "";
}

// To be called while a test runs: outside one GoogleTest has no current test and returns null.
std::string current_test()
{
	const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();

	return std::string(test->test_suite_name()) + "." + test->name();
}

// A directory of this user's, mode 0700, gone when the object goes.
class own_directory {
public:
	own_directory()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "vx-inside-XXXXXX").string();
		// mkdtemp writes the name it chose over the X's in pattern; when it fails, path_ stays
		// empty and the destructor removes nothing.
		if (mkdtemp(pattern.data()))
			path_ = pattern;
	}
	~own_directory()
	{
		std::error_code ignored;
		if (!path_.empty())
			std::filesystem::remove_all(path_, ignored);
	}
	own_directory(const own_directory &) = delete;
	own_directory &operator=(const own_directory &) = delete;

	const std::string &path() const { return path_; }

private:
	std::string path_;
};

// What the run inside said, without GoogleTest's own banners around it.
std::string said_inside(const exit_report &run)
{
	std::istringstream lines(run.out + run.err);
	std::string said;

	for (std::string line; std::getline(lines, line);)
		if (!line.empty() && !line.starts_with("[") && !line.starts_with("Running main()") &&
		    !line.starts_with("Note: Google Test filter") && !line.ends_with("FAILED TEST"))
			said += line + "\n";
	return said;
}

} // namespace

bool inside_private_namespaces()
{
	const char *outer = std::getenv(inside_mark);
	std::string pid = namespace_of("pid"), mnt = namespace_of("mnt");

	if (!outer || pid.empty() || mnt.empty())
		return false;
	std::istringstream words(outer);
	std::string outer_pid, outer_mnt;
	words >> outer_pid >> outer_mnt;
	// Both must differ: a process that merely inherited the variable, or has only one new
	// namespace, does not count.
	return !outer_pid.empty() && !outer_mnt.empty() && pid != outer_pid && mnt != outer_mnt;
}

void rerun_inside_private_namespaces()
{
	// Declared before the run, so that the directory outlasts the child and goes on each way out.
	own_directory line;
	ASSERT_FALSE(line.path().empty()) << "cannot make a directory for the run inside";
	std::vector<std::string> argv = sandboxed(
		{"env", std::string(inside_mark) + "=" + own_namespaces(), "VX_TURNSTILE_DIR=" + line.path(),
		 own_program(), "--gtest_filter=" + current_test()});
	if (argv.empty())
		GTEST_SKIP() << "no PID namespace of its own here (unshare)";
	exit_report run = child_process(argv).finish(280s);
	// GoogleTest exits with 0 for a skipped test too, so only the output tells a skip from a pass.
	if (run.status == 0 && run.out.find("[  SKIPPED ]") != std::string::npos)
		GTEST_SKIP() << said_inside(run);
	if (run.status != 0)
		ADD_FAILURE() << "inside namespaces of its own, status " << run.status << ":\n"
			      << said_inside(run);
}

bool can_choose_pids()
{
	if (!inside_private_namespaces())
		return false;
	int fd = open(last_pid_file, O_RDWR | O_CLOEXEC);
	char last[32];
	ssize_t size = fd >= 0 ? read(fd, last, sizeof last) : -1;
	// Writing back what is there changes nothing, and fails as a real
	// choice would.
	bool can = size > 0 && pwrite(fd, last, static_cast<size_t>(size), 0) == size;

	if (fd >= 0)
		close(fd);
	return can;
}

bool next_pid_will_be(pid_t pid)
{
	if (!inside_private_namespaces())
		return false;
	// The file holds the last PID given out, and the kernel tries the one after it: for 500, write
	// 499. A process started in between would take the number.
	std::string last = std::to_string(pid - 1);
	int fd = open(last_pid_file, O_WRONLY | O_CLOEXEC);
	bool done = pid > 1 && fd >= 0 && write(fd, last.data(), last.size()) == ssize_t(last.size());

	if (fd >= 0)
		close(fd);
	return done;
}
