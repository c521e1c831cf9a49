#include "line_place.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_mark.h"

namespace {

const char lock_name[] = "vx-turnstile";
const char dir_variable[] = "VX_TURNSTILE_DIR";

// Why a directory or its lock file will not hold the line, as a test of
// what fstat shows: nothing is followed, and nobody else may write there.
struct unusable {
	bool (*fails)(const struct stat &);
	const char *why;
};

const unusable directory_faults[] = {
	{[](const struct stat &st) { return !S_ISDIR(st.st_mode); }, "it is not a directory"},
	{[](const struct stat &st) { return st.st_uid != getuid(); }, "it belongs to another user"},
	{[](const struct stat &st) { return (st.st_mode & 07777) != 0700; },
	 "its mode is not 0700"},
};

const unusable file_faults[] = {
	{[](const struct stat &st) { return !S_ISREG(st.st_mode); },
	 "its vx-turnstile is not a regular file"},
	{[](const struct stat &st) { return st.st_uid != getuid(); },
	 "its vx-turnstile belongs to another user"},
	{[](const struct stat &st) { return (st.st_mode & 077) != 0; },
	 "its vx-turnstile is open to others"},
	{[](const struct stat &st) { return st.st_nlink != 1; },
	 "its vx-turnstile has more than one link"},
};

struct open_fault {
	int err;
	const char *why;
};

const open_fault directory_open_faults[] = {
	{ENOENT, "it does not exist"},
	{ELOOP, "it is a symbolic link"},
	{ENOTDIR, "it is not a directory"},
};

const open_fault file_open_faults[] = {
	{ELOOP, "its vx-turnstile is a symbolic link"},
};

template <size_t n>
const char *fault_of(const unusable (&faults)[n], int fd)
{
	struct stat st;

	if (fstat(fd, &st) == -1)
		return strerror(errno);
	for (const unusable &fault : faults)
		if (fault.fails(st))
			return fault.why;
	return nullptr;
}

template <size_t n>
const char *open_fault_of(const open_fault (&faults)[n], int err)
{
	for (const open_fault &fault : faults)
		if (fault.err == err)
			return fault.why;
	return strerror(err);
}

// The lock file in dir, or -1 with why it will not do.
int open_in(const char *dir, const char *&why)
{
	int dirfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

	if (dirfd < 0) {
		// O_NOFOLLOW with O_DIRECTORY refuses a link as not a directory.
		struct stat st;
		int err = errno == ENOTDIR && lstat(dir, &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : errno;
		why = open_fault_of(directory_open_faults, err);
		return -1;
	}
	int fd = -1;
	if (!(why = fault_of(directory_faults, dirfd))) {
		fd = openat(dirfd, lock_name,
			    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
		if (fd < 0)
			why = open_fault_of(file_open_faults, errno);
	}
	close(dirfd);
	if (fd >= 0 && (why = fault_of(file_faults, fd))) {
		close(fd);
		fd = -1;
	}
	return fd;
}

void copy(char *to, size_t size, const char *text)
{
	snprintf(to, size, "%s", text);
}

void refuse(line_place &place, const char *dir, const char *why)
{
	if (place.refusals == sizeof place.refused / sizeof place.refused[0])
		return;
	refused_place &refused = place.refused[place.refusals++];
	copy(refused.dir, sizeof refused.dir, dir);
	copy(refused.why, sizeof refused.why, why);
}

// The user's own cache, found by the user ID rather than the
// environment, made when missing: dir its vx directory, and place.cache
// the .cache above it.  Refused, with the reason, when it cannot be made.
bool make_cache_directory(line_place &place, char *dir, size_t size)
{
	errno = 0;
	struct passwd *user = getpwuid(getuid());
	char why[sizeof place.refused[0].why];

	if (!user || !user->pw_dir || !*user->pw_dir) {
		refuse(place, "the home directory", errno ? strerror(errno) : "this user has none");
		return false;
	}
	int cache_length = snprintf(place.cache, sizeof place.cache, "%s/.cache", user->pw_dir);
	int dir_length = snprintf(dir, size, "%s/vx", place.cache);
	if (cache_length >= static_cast<int>(sizeof place.cache) || dir_length >= static_cast<int>(size)) {
		place.cache[0] = '\0';
		refuse(place, "the home directory", "its path is too long");
		return false;
	}
	for (const char *made : {static_cast<const char *>(place.cache), static_cast<const char *>(dir)})
		if (mkdir(made, 0700) == -1 && errno != EEXIST) {
			snprintf(why, sizeof why, "cannot make it: %s", strerror(errno));
			refuse(place, dir, why);
			return false;
		}
	return true;
}

// The user's directory: the one the tests name, else the runtime
// directory; where that will not do, the cache.  A runtime directory the
// system does not have is no fault: the cache is then the usual place.
int open_user_line(line_place &place)
{
	const char *chosen = getenv(dir_variable);
	char dir[sizeof place.used];
	const char *why;

	if (chosen)
		copy(dir, sizeof dir, chosen);
	else
		snprintf(dir, sizeof dir, "/run/user/%u", static_cast<unsigned>(getuid()));
	int fd = open_in(dir, why);
	if (fd >= 0)
		return fd;
	refuse(place, dir, why);
	place.usual_missing = !chosen && why == directory_open_faults[0].why;
	if (!make_cache_directory(place, dir, sizeof dir))
		return -1;
	fd = open_in(dir, why);
	if (fd < 0)
		refuse(place, dir, why);
	else if (!place.usual_missing)
		copy(place.used, sizeof place.used, dir);
	return fd;
}

} // namespace

// The server's own mark holds the line for its clients; the directory
// named for the tests replaces it.  The line of a server that has the
// mark is there or nowhere: its other clients stand in it.
t_turnstile open_line(pid_t server, line_place &place)
{
	place = {};
	if (!getenv(dir_variable)) {
		int fd = open_mark(server);
		if (fd >= 0)
			return line_in(fd, 0);
		// Only a server that made no mark has its line elsewhere: one
		// whose mark cannot be looked at or opened is not taken for a
		// peer.
		if (errno != ENOENT) {
			place.in_mark = true;
			refuse(place, "its mark", strerror(errno));
			return line_in(-1, 0);
		}
	}
	return line_in(open_user_line(place), region_of(server));
}
