// A message cut because the server's output filled its file system, and
// the next message once there is room again: each is a record of its own.
// The file system is a small tmpfs, mounted in a mount namespace of the
// test's own.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "private_namespaces.h"
#include "records.h"
#include "server_process.h"

namespace {

// One page: the first message cannot be written whole.
const char small[] = "size=4k";
const char roomy[] = "size=1m";

// A tmpfs mounted on a directory of the run's own, unmounted when the
// object goes.  Only ever in a mount namespace of the test's own.
class small_disk {
public:
	small_disk()
	{
		if (!inside_private_namespaces()) {
			reason_ = "not in a mount namespace of its own";
			return;
		}
		dir_ = std::string(std::getenv("VX_TURNSTILE_DIR")) + "/disk";
		if (mkdir(dir_.c_str(), 0700) == 0 &&
		    mount("vx-test", dir_.c_str(), "tmpfs", 0, small) == 0)
			mounted_ = true;
		else
			reason_ = std::strerror(errno);
	}
	~small_disk()
	{
		if (mounted_)
			umount2(dir_.c_str(), MNT_DETACH);
	}
	small_disk(const small_disk &) = delete;
	small_disk &operator=(const small_disk &) = delete;

	bool mounted() const { return mounted_; }
	const std::string &reason() const { return reason_; }
	// An empty file on it, for the server to write to.
	std::string file(const char *name) const
	{
		std::string path = dir_ + "/" + name;
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (fd >= 0)
			close(fd);
		return path;
	}
	bool make_room() const
	{
		return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, roomy) == 0;
	}

private:
	std::string dir_;
	bool mounted_ = false;
	std::string reason_;
};

std::string contents(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);

	return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each record by its size and its end, which is where two would meet.
std::string described(const std::vector<std::string> &records)
{
	constexpr size_t end_size = 16;
	std::ostringstream all;

	for (const std::string &record : records)
		all << " [" << record.size() << " bytes, ending \""
		    << record.substr(record.size() - std::min(record.size(), end_size)) << "\"]";
	return all.str();
}

TEST(full_disk, the_message_after_one_cut_by_a_full_disk_is_a_record_of_its_own)
{
	if (!inside_private_namespaces())
		return rerun_inside_private_namespaces();
	small_disk disk;
	if (!disk.mounted())
		GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason();
	std::string out = disk.file("out");
	server_process server(out.c_str());
	std::string pid = std::to_string(server.pid());
	std::string cut(6000, 'A'), next = "Hello from B";

	exit_report first = run_client({"-q", pid, cut}, output::null);
	ASSERT_EQ(first.status, 1) << first.err;
	ASSERT_TRUE(disk.make_room());
	exit_report second = run_client({"-q", pid, next}, output::null);
	EXPECT_EQ(second.status, 0) << second.err;
	ASSERT_TRUE(server.wait_idle());
	std::string written = contents(out);
	// The PID line comes first, before any record.
	ASSERT_EQ(written.substr(0, pid.size() + 1), pid + "\n");
	std::vector<std::string> records = split_records(written.substr(pid.size() + 1));
	ASSERT_EQ(records.size(), 2u) << "the records:" << described(records);
	EXPECT_FALSE(records[0].empty());
	EXPECT_TRUE(cut.starts_with(records[0])) << "the first record holds more than the cut text";
	EXPECT_EQ(records[1], next);
}

} // namespace
