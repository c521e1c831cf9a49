#ifndef NAMED_PLACES_H
#define NAMED_PLACES_H

// The directories the tests name for the clients' line with
// VX_TURNSTILE_DIR, each made as a row says.  Only a directory of the
// user's own that nobody else may write to will do, its lock file a
// regular file of the user's with one link; nothing is followed.
// Anywhere else the line is kept in the user's cache instead, and the
// client says why once.

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "case_names.h"

namespace named_places_rows {

using vx_test::PrintTo;

struct named_place_case {
	const char *name;
	void (*make)(const std::string &dir, const std::string &outside);
	const char *why;	// null: the place is used
};

inline const char lock_file[] = "/vx-turnstile";

inline const named_place_case named_places[] = {
	{"own_directory", [](const std::string &dir, const std::string &) { mkdir(dir.c_str(), 0700); },
	 nullptr},
	{"open_to_all", [](const std::string &dir, const std::string &) {
		 mkdir(dir.c_str(), 0700);
		 chmod(dir.c_str(), 0755);
	 },
	 "its mode is not 0700"},
	{"symlink_to_own_directory",
	 [](const std::string &dir, const std::string &outside) { symlink(outside.c_str(), dir.c_str()); },
	 "it is a symbolic link"},
	{"lock_file_is_a_fifo",
	 [](const std::string &dir, const std::string &) {
		 mkdir(dir.c_str(), 0700);
		 mkfifo((dir + lock_file).c_str(), 0600);
	 },
	 "its vx-turnstile is not a regular file"},
	{"two_links",
	 [](const std::string &dir, const std::string &) {
		 mkdir(dir.c_str(), 0700);
		 close(open((dir + lock_file).c_str(), O_CREAT | O_WRONLY, 0600));
		 (void)!link((dir + lock_file).c_str(), (dir + "/second").c_str());
	 },
	 "its vx-turnstile has more than one link"},
	{"owned_by_another_user",
	 [](const std::string &dir, const std::string &) {
		 mkdir(dir.c_str(), 0700);
		 (void)!chown(dir.c_str(), 65534, 65534);
	 },
	 "it belongs to another user"},
	{"not_writable", [](const std::string &dir, const std::string &) { mkdir(dir.c_str(), 0500); },
	 "its mode is not 0700"},
	{"open_to_the_group", [](const std::string &dir, const std::string &) {
		 mkdir(dir.c_str(), 0700);
		 chmod(dir.c_str(), 0770);
	 },
	 "its mode is not 0700"},
	{"lock_file_links_outside",
	 [](const std::string &dir, const std::string &outside) {
		 mkdir(dir.c_str(), 0700);
		 symlink((outside + lock_file).c_str(), (dir + lock_file).c_str());
	 },
	 "its vx-turnstile is a symbolic link"},
	{"missing", [](const std::string &, const std::string &) {}, "it does not exist"},
};

} // namespace named_places_rows

using named_places_rows::named_place_case;
using named_places_rows::named_places;
using named_places_rows::lock_file;

// Only root can give a directory to another user.
inline bool can_make(const named_place_case &c)
{
	return std::string(c.name) != "owned_by_another_user" || geteuid() == 0;
}

// Whether the place leaves a lock file of its own: where it is used, and
// where the one there will not do for its links alone.
inline bool keeps_lock_file(const named_place_case &c)
{
	return !c.why || std::string(c.name) == "two_links";
}

// Where the line goes when the named place will not do.
inline std::string cache_line_directory()
{
	return std::string(getpwuid(getuid())->pw_dir) + "/.cache/vx";
}

// A scratch directory in the test's working directory, its own build
// tree, holding the place named (not yet made) and a directory outside
// it, where nothing may be created; VX_TURNSTILE_DIR names the place for
// as long as the object lives.
class named_place {
public:
	named_place()
	{
		std::string made =
			(std::filesystem::current_path() / "vx-lock-test-XXXXXX").string();
		if (mkdtemp(made.data()))
			scratch_ = made;
		outside_ = scratch_ + "/outside";
		mkdir(outside_.c_str(), 0700);
		place_ = scratch_ + "/place";
		setenv("VX_TURNSTILE_DIR", place_.c_str(), 1);
	}
	~named_place()
	{
		std::error_code ignored;

		unsetenv("VX_TURNSTILE_DIR");
		chmod(place_.c_str(), 0700);	// so that it can be emptied
		std::filesystem::remove_all(scratch_, ignored);
	}
	named_place(const named_place &) = delete;
	named_place &operator=(const named_place &) = delete;

	bool made() const { return !scratch_.empty(); }
	const std::string &dir() const { return place_; }
	const std::string &outside() const { return outside_; }
	bool nothing_outside() const { return std::filesystem::is_empty(outside_); }
	bool has_lock_file() const
	{
		struct stat st;

		return lstat((place_ + lock_file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
	}

private:
	std::string scratch_, outside_, place_;
};

#endif
