#include "server_mark.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

using mark_bytes::header_at;
using mark_bytes::held_at;
using mark_bytes::sequence_at;

// The link /proc/PID/fd shows for the mark: a memfd's name, prefixed and
// marked deleted by the kernel.
const char mark_name[] = "vx-server";
const char mark_link[] = "/memfd:vx-server (deleted)";
const char client_mark_name[] = "vx-client";
const char client_mark_link[] = "/memfd:vx-client (deleted)";

// Who made the mark, at its start.
const char mark_magic[8] = "vx-mark";
constexpr uint32_t mark_version = 2;

// A table that never settles is taken for one that cannot be read.
constexpr int table_reads = 100;
constexpr long table_retry_ns = 1000000;


bool put(int fd, const void *data, size_t size, off_t at)
{
	ssize_t put = pwrite(fd, data, size, at);

	if (put >= 0 && static_cast<size_t>(put) != size)
		errno = ENOSPC;
	return put >= 0 && static_cast<size_t>(put) == size;
}

// The sequence is left odd when a write fails: the table is then never
// taken for a whole one, until a write succeeds.
bool write_table(own_mark &mark, const held_table &table)
{
	int fd = mark.fd;
	uint32_t writing = mark.sequence + 1, written = mark.sequence + 2;

	if (!put(fd, &writing, sizeof writing, sequence_at) ||
	    !put(fd, &table, sizeof table, held_at) ||
	    !put(fd, &written, sizeof written, sequence_at))
		return false;
	mark.sequence = written;
	return true;
}

// Whether the process the header names has the start time written there:
// then it made the mark and is alive.  A header that is not ours names
// nobody.
finding names_its_maker(const mark_header &header)
{
	unsigned long long start;

	if (memcmp(header.magic, mark_magic, sizeof mark_magic) || header.version != mark_version ||
	    header.pid <= 0)
		return {found::no, 0};
	finding seen = read_start_time(header.pid, &start);
	if (seen.is == found::gone)
		return {found::no, 0};
	if (seen.is != found::yes)
		return seen;
	return {start == header.start_time ? found::yes : found::no, 0};
}

// The mount of anonymous memory files, as fdinfo's mnt_id names it, from
// a memfd of the caller's own (own, or one made for the look when it is
// -1): yes, or why not.
finding memfd_mount(int own, long *mount)
{
	int fd = own >= 0 ? own : memfd_create("vx-look", MFD_CLOEXEC);

	if (fd < 0)
		return {found::cannot_tell, errno};
	char number[16];
	snprintf(number, sizeof number, "%d", fd);
	finding read = read_fdinfo_mount(getpid(), number, mount);
	if (fd != own)
		close(fd);
	// A descriptor of its own cannot have been closed meanwhile.
	return read.is == found::yes ? read : finding{found::cannot_tell, read.err};
}

// Whether pid's descriptor fd is an anonymous memory file, on mount.
finding is_memfd(pid_t pid, const char *fd, long mount)
{
	long seen;
	finding read = read_fdinfo_mount(pid, fd, &seen);

	if (read.is != found::yes)
		return read;
	return {seen == mount ? found::yes : found::no, 0};
}

struct mark_search {
	pid_t pid;
	int flags;		// how a mark is opened through /proc
	long mount;		// of anonymous memory files
	int fd;			// the mark pid made, opened; -1 until found
	pid_t maker;		// of a mark of another's that pid holds; 0: none
	int silence_seconds;	// of the mark pid made
	bool client;		// pid holds a client's mark
};

// A descriptor of pid named as the mark: opened through /proc and its
// header read.  Yes, with the mark kept open, when it names pid itself.
finding is_own_mark(const char *fd, const char *link, void *context)
{
	mark_search &search = *static_cast<mark_search *>(context);
	mark_header header;
	char path[64];

	if (!strcmp(link, client_mark_link))
		search.client = true;
	if (strcmp(link, mark_link))
		return {found::no, 0};
	finding memfd = is_memfd(search.pid, fd, search.mount);
	if (memfd.is != found::yes)
		return memfd;
	snprintf(path, sizeof path, "/proc/%d/fd/%s", static_cast<int>(search.pid), fd);
	int opened = open(path, search.flags | O_CLOEXEC | O_NOCTTY);
	if (opened < 0)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	ssize_t got = pread(opened, &header, sizeof header, header_at);
	finding proven = got < 0 ? failed_read(errno)
		       : static_cast<size_t>(got) == sizeof header ? names_its_maker(header)
								   : finding{found::no, 0};
	if (proven.is == found::yes && header.pid == search.pid) {
		search.fd = opened;
		search.silence_seconds = header.silence_seconds;
		return proven;
	}
	close(opened);
	if (proven.is == found::yes)
		search.maker = header.pid;
	return proven.is == found::cannot_tell ? proven : finding{found::no, 0};
}

bool read_at(int fd, void *data, size_t size, off_t at, finding &failed)
{
	ssize_t got = pread(fd, data, size, at);

	if (got >= 0 && static_cast<size_t>(got) == size)
		return true;
	failed = got < 0 ? failed_read(errno) : finding{found::cannot_tell, 0};
	return false;
}

// A whole table: one written between two readings of one even sequence.
finding read_table(int fd, held_table &table)
{
	struct timespec pause = {0, table_retry_ns};
	finding failed = {found::cannot_tell, 0};

	for (int tries = 0; tries < table_reads; tries++) {
		uint32_t before, after;
		if (!read_at(fd, &before, sizeof before, sequence_at, failed) ||
		    !read_at(fd, &table, sizeof table, held_at, failed) ||
		    !read_at(fd, &after, sizeof after, sequence_at, failed))
			return failed;
		if (before == after && before % 2 == 0)
			return {table.count <= held_room ? found::yes : found::cannot_tell, 0};
		nanosleep(&pause, nullptr);
	}
	return {found::cannot_tell, EAGAIN};
}

// The server's own mark, as the file it is.
struct mark_file {
	pid_t pid;
	long mount;
	dev_t dev;
	ino_t ino;
};

// A descriptor of pid named as a mark: yes when it is this very file.
finding is_the_mark(const char *fd, const char *link, void *context)
{
	const mark_file &own = *static_cast<const mark_file *>(context);
	struct stat seen;
	char path[64];

	if (strcmp(link, mark_link))
		return {found::no, 0};
	finding memfd = is_memfd(own.pid, fd, own.mount);
	if (memfd.is != found::yes)
		return memfd;
	snprintf(path, sizeof path, "/proc/%d/fd/%s", static_cast<int>(own.pid), fd);
	if (stat(path, &seen) == -1)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	return {seen.st_dev == own.dev && seen.st_ino == own.ino ? found::yes : found::no, 0};
}

} // namespace

bool hold_mark(own_mark &mark, int silence_seconds)
{
	mark_header header = {};
	unsigned long long start;
	finding own = read_start_time(getpid(), &start);

	if (own.is != found::yes) {
		errno = own.err ? own.err : EIO;
		return false;
	}
	memcpy(header.magic, mark_magic, sizeof mark_magic);
	header.version = mark_version;
	header.pid = getpid();
	header.start_time = start;
	header.silence_seconds = silence_seconds;
	int fd = memfd_create(mark_name, MFD_CLOEXEC);
	if (fd < 0)
		return false;
	held_table none = {};
	own_mark made = {fd, 0};
	if (!put(fd, &header, sizeof header, header_at) || !write_table(made, none)) {
		int err = errno;
		close(fd);
		errno = err;
		return false;
	}
	mark = made;
	return true;
}

void publish_held(own_mark &mark, const pid_t *pids, int count)
{
	held_table table = {};

	if (mark.fd < 0)
		return;
	for (int i = 0; i < count && i < held_room; i++)
		table.pids[table.count++] = pids[i];
	(void)write_table(mark, table);
}

namespace {

// pid's descriptors searched for marks, opened with flags.
finding search_marks(pid_t pid, int flags, mark_search &search)
{
	search = {pid, flags, 0, -1, 0, 0, false};
	finding mount = memfd_mount(-1, &search.mount);

	return mount.is == found::yes ? find_descriptor(pid, is_own_mark, &search) : mount;
}

} // namespace

mark_look look_for_mark(pid_t pid)
{
	mark_search search;
	finding seen = search_marks(pid, O_RDONLY, search);

	if (seen.is == found::no && search.client)
		return {mark::a_client, 0, 0, -1, 0};
	switch (seen.is) {
	case found::yes:
		return {mark::made, 0, 0, search.fd, search.silence_seconds};
	case found::no:
		return {search.maker ? mark::held : mark::none, search.maker, 0, -1, 0};
	case found::gone:
		return {mark::gone, 0, 0, -1, 0};
	case found::cannot_tell:
		break;
	}
	return {mark::cannot_tell, 0, seen.err, -1, 0};
}

int open_mark(pid_t pid)
{
	mark_search search;
	finding seen = search_marks(pid, O_RDWR, search);

	if (seen.is == found::yes)
		return search.fd;
	errno = seen.is == found::no ? ENOENT : seen.is == found::gone ? ESRCH
				       : seen.err ? seen.err : EIO;
	return -1;
}

finding holds_bit_for(int fd, pid_t sender)
{
	held_table table;
	finding seen = read_table(fd, table);

	if (seen.is != found::yes)
		return seen;
	for (uint32_t i = 0; i < table.count; i++)
		if (table.pids[i] == sender)
			return {found::yes, 0};
	return {found::no, 0};
}

finding holds_own_mark(const own_mark &mark, pid_t pid)
{
	struct stat mine;

	if (mark.fd < 0)
		return {found::no, 0};
	if (fstat(mark.fd, &mine) == -1)
		return failed_read(errno);
	mark_file own = {pid, 0, mine.st_dev, mine.st_ino};
	finding mount = memfd_mount(mark.fd, &own.mount);
	return mount.is == found::yes ? find_descriptor(pid, is_the_mark, &own) : mount;
}

int make_client_mark(void)
{
	return memfd_create(client_mark_name, MFD_CLOEXEC);
}
