/*
 * Turns the text of /proc files into records and findings. The parsers take only text, and most
 * rest on one line lookup that accepts nothing but complete lines; the readers fetch a file
 * through read_proc, parse it and free it. Directory walks share one loop, driven by a callback
 * whose answer of no means go on, so look_at_link and merge_thread translate their own results
 * into that convention. errno carries the reason of a failure from the system call to failed_read,
 * so it has to survive any cleanup in between.
 */
#include "proc_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "whole_file.h"

namespace {

// The value of the complete line that begins with name ("SigBlk:"), or
// null: a last line without its newline may have been cut anywhere.
const char *field(const char *text, const char *name)
{
	size_t length = strlen(name);

	// The name is compared only at the start of a line, so the same text further along a line
	// cannot match. The colon in the names passed here keeps a longer key with the same beginning
	// from matching.
	for (const char *line = text; *line;) {
		const char *end = strchr(line, '\n');
		if (!end)
			return nullptr;
		if (!strncmp(line, name, length))
			return line + length;
		line = end + 1;
	}
	return nullptr;
}

bool parse_set(const char *text, const char *name, signal_set *set)
{
	const char *value = field(text, name);
	char *end;

	if (!value)
		return false;
	// strtoull reports overflow only through errno, so it is cleared first. For
	// "SigBlk:\t0000000000000200\n" the tab is skipped, the set becomes 0x200, which is bit 9 and
	// so signal 10, and end stops on the newline. Anything else before the newline refuses the
	// line.
	errno = 0;
	*set = strtoull(value, &end, 16);
	return end != value && *end == '\n' && errno == 0;
}

bool parse_uids(const char *text, uid_t uids[4])
{
	const char *value = field(text, "Uid:");

	if (!value)
		return false;
	// Each pass starts where the last number ended, and strtoul skips the tab between them. A
	// failure part way leaves the earlier entries filled, so uids counts only when the answer is
	// true.
	for (int i = 0; i < 4; i++) {
		char *end;
		unsigned long id = strtoul(value, &end, 10);
		if (end == value)
			return false;
		uids[i] = static_cast<uid_t>(id);
		value = end;
	}
	return *value == '\n';
}

// The text after the command's name, which is in parentheses and may
// itself hold any character: the last ')' ends it.  Null when there is none.
const char *after_name(const char *text)
{
	// For "12 (a) b) S 1" the last ')' is the one after b, so the result points at "S 1";
	// searching from the front would stop inside the name.
	const char *end = strrchr(text, ')');

	return end && end[1] == ' ' ? end + 2 : nullptr;
}

} // namespace

finding failed_read(int err)
{
	return {err == ENOENT || err == ESRCH ? found::gone : found::cannot_tell, err};
}

const char *reason(int err)
{
	return err ? strerror(err) : "/proc shows its file cut short";
}

process_status parse_status(const char *text)
{
	process_status status = {};
	signal_set own = 0, shared = 0;
	const char *kthread = field(text, "Kthread:");

	status.kernel_thread = kthread && atoi(kthread) == 1;
	// The chain stops at the first line that fails and leaves the later sets zero. A zero set
	// therefore means no signals only when has_signals is true.
	status.has_signals = parse_set(text, "SigPnd:", &own) && parse_set(text, "ShdPnd:", &shared) &&
			     parse_set(text, "SigBlk:", &status.blocked) &&
			     parse_set(text, "SigIgn:", &status.ignored) &&
			     parse_set(text, "SigCgt:", &status.caught);
	status.pending = own | shared;
	const char *state = field(text, "State:");
	// An empty State line would give its own newline as the letter; the next line turns that into
	// '\0', the same as no line at all.
	char letter = state ? state[strspn(state, " \t")] : '\0';
	status.state = letter == '\n' ? '\0' : letter;
	status.has_uids = parse_uids(text, status.uids);
	return status;
}

// The state is the field after the command's name.
char parse_state(const char *text)
{
	const char *state = after_name(text);

	return state ? *state : '\0';
}

// The state is field 3; the start time, field 22, comes 19 fields later.
bool parse_start_time(const char *text, unsigned long long *start)
{
	const char *field = after_name(text);

	// Each pass moves just past the next space: none skipped is field 3, 19 skipped is field 22.
	// Running out of spaces makes field null, which ends the loop and is refused below.
	for (int skipped = 0; field && skipped < 19; skipped++) {
		field = strchr(field, ' ');
		field = field ? field + 1 : nullptr;
	}
	// strtoull would accept leading space or a sign, so the first character must be a digit.
	if (!field || *field < '0' || *field > '9')
		return false;
	char *end;
	errno = 0;
	*start = strtoull(field, &end, 10);
	// A number that runs into the end of the text may have lost digits, so a space or newline has
	// to follow it.
	return errno == 0 && (*end == ' ' || *end == '\n');
}

long parse_syscall(const char *text)
{
	char *end;

	errno = 0;
	long number = strtol(text, &end, 10);
	// "running" has no digits, so end stays at text. A leading -1 parses well and is caught by the
	// sign test below.
	if (end == text || errno || (*end != ' ' && *end != '\n'))
		return -1;
	return number < 0 ? -1 : number;
}

bool parse_signalfd_mask(const char *fdinfo, signal_set *set)
{
	return parse_set(fdinfo, "sigmask:", set);
}

bool parse_fdinfo_mount(const char *fdinfo, long *mount)
{
	const char *value = field(fdinfo, "mnt_id:");
	char *end;

	if (!value)
		return false;
	errno = 0;
	*mount = strtol(value, &end, 10);
	return end != value && *end == '\n' && errno == 0;
}

namespace {

// Calls each(name, context) for every entry of /proc/PID/DIR: an answer
// of no goes on to the next, any other ends the walk with it.  No when it
// has walked them all, or why the directory could not be read.
finding walk_entries(pid_t pid, const char *dir, finding (*each)(const char *name, void *context),
		     void *context)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), dir);
	DIR *entries = opendir(path);
	if (!entries)
		return failed_read(errno);
	finding result = {found::no, 0};
	for (;;) {
		// readdir returns null both at the end and on an error; only errno, cleared before each
		// call, tells them apart.
		errno = 0;
		struct dirent *entry = readdir(entries);
		if (!entry) {
			if (errno)
				result = failed_read(errno);
			break;
		}
		if (entry->d_name[0] == '.')
			continue;
		result = each(entry->d_name, context);
		if (result.is != found::no)
			break;
	}
	closedir(entries);
	return result;
}

// Carries the caller's look and its context through the single context pointer that walk_entries
// hands on.
struct descriptor_look {
	pid_t pid;
	finding (*look)(const char *fd, const char *link, void *context);
	void *context;
};

// One descriptor's link, looked at; one closed meanwhile is passed over.
finding look_at_link(const char *fd, void *context)
{
	const descriptor_look &wanted = *static_cast<const descriptor_look *>(context);
	char link[300], target[256];

	snprintf(link, sizeof link, "/proc/%d/fd/%s", static_cast<int>(wanted.pid), fd);
	// readlink adds no terminator, so one byte is kept for it. A target longer than 255 bytes is
	// cut without an error.
	ssize_t length = readlink(link, target, sizeof target - 1);
	if (length < 0)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	target[length] = '\0';
	return wanted.look(fd, target, wanted.context);
}

} // namespace

finding find_descriptor(pid_t pid, finding (*look)(const char *fd, const char *link, void *context),
			void *context)
{
	descriptor_look wanted = {pid, look, context};

	return walk_entries(pid, "fd", look_at_link, &wanted);
}

namespace {

// /proc/PID/fdinfo/FD, parsed by parse into value.
template <class Value>
finding read_fdinfo(pid_t pid, const char *fd, bool (*parse)(const char *, Value *), Value *value)
{
	char name[300];

	snprintf(name, sizeof name, "fdinfo/%s", fd);
	char *info = read_proc(pid, name);
	if (!info)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	bool parsed = parse(info, value);
	free(info);
	return {parsed ? found::yes : found::cannot_tell, 0};
}

} // namespace

finding read_signalfd_mask(pid_t pid, const char *fd, signal_set *set)
{
	return read_fdinfo(pid, fd, parse_signalfd_mask, set);
}

finding read_fdinfo_mount(pid_t pid, const char *fd, long *mount)
{
	return read_fdinfo(pid, fd, parse_fdinfo_mount, mount);
}

char *read_proc(pid_t pid, const char *name)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	size_t length;
	char *text = read_whole(fd, &length);
	// close may change errno, and callers read it to learn why read_whole failed.
	int err = errno;
	close(fd);
	errno = err;
	return text;
}

bool read_status(pid_t pid, process_status *status)
{
	char *text = read_proc(pid, "status");

	if (!text)
		return false;
	*status = parse_status(text);
	free(text);
	return true;
}

char read_state(pid_t pid)
{
	char *text = read_proc(pid, "stat");

	if (!text)
		return '\0';
	char state = parse_state(text);
	free(text);
	return state;
}

finding read_start_time(pid_t pid, unsigned long long *start)
{
	char *text = read_proc(pid, "stat");

	if (!text)
		return failed_read(errno);
	bool parsed = parse_start_time(text, start);
	free(text);
	return {parsed ? found::yes : found::cannot_tell, 0};
}

namespace {

bool is_live_state(char state)
{
	return state != 'Z' && state != 'X' && state != '\0';
}

// Whether the thread sleeps in sigtimedwait, as its wchan names it; no
// when it has ended.
finding thread_asleep_in_wait(pid_t pid, const char *tid)
{
	char name[300];

	snprintf(name, sizeof name, "task/%s/wchan", tid);
	char *wchan = read_proc(pid, name);
	if (!wchan)
		return errno == ENOENT || errno == ESRCH ? finding{found::gone, 0} : failed_read(errno);
	bool asleep = strstr(wchan, "sigtimedwait");
	free(wchan);
	return {asleep ? found::yes : found::no, 0};
}

// What merge_thread gathers over the walk; any tells a process with no live thread left from one
// whose sets are merely empty.
struct thread_merge {
	pid_t pid;
	thread_signals merged;
	bool any;		// a live thread has been merged
};

// One thread's lines merged; one that has ended is passed over.
finding merge_one(pid_t pid, const char *tid, thread_signals &threads)
{
	char name[300];

	snprintf(name, sizeof name, "task/%s/status", tid);
	char *text = read_proc(pid, name);
	if (!text)
		return errno == ENOENT || errno == ESRCH ? finding{found::no, 0} : failed_read(errno);
	process_status status = parse_status(text);
	free(text);
	// Without its masks or its state the thread cannot be judged, and skipping it could hide a
	// signal it leaves unblocked, so the whole look gives up.
	if (!status.has_signals || !status.state)
		return {found::cannot_tell, 0};
	if (!is_live_state(status.state))
		return {found::no, 0};
	// Only a sleeping thread can be inside sigtimedwait, so wchan is read just for the states S
	// and D; a thread in another state counts as awake.
	finding asleep = {found::no, 0};
	if (status.state == 'S' || status.state == 'D')
		asleep = thread_asleep_in_wait(pid, tid);
	// The thread ended between the two reads, so the masks already parsed are dropped.
	if (asleep.is == found::gone)
		return {found::no, 0};
	if (asleep.is == found::cannot_tell)
		return asleep;
	signal_set &unblocked =
		asleep.is == found::yes ? threads.unblocked_in_wait : threads.unblocked_awake;
	// A union over threads: one thread that does not block a signal is enough to set its bit. With
	// blocked 0x200, this thread adds every bit but that of signal 10.
	unblocked |= ~status.blocked;
	threads.pending |= status.pending;
	return {found::yes, 0};
}

finding merge_thread(const char *tid, void *context)
{
	thread_merge &merge = *static_cast<thread_merge *>(context);
	finding merged = merge_one(merge.pid, tid, merge.merged);

	merge.any = merge.any || merged.is == found::yes;
	// A merged thread is reported as no so that the walk goes on to the next; gone or cannot tell
	// passes through and ends it.
	return merged.is == found::yes ? finding{found::no, 0} : merged;
}

} // namespace

finding read_threads(pid_t pid, thread_signals *threads)
{
	thread_merge merge = {pid, {0, 0, 0}, false};
	finding walked = walk_entries(pid, "task", merge_thread, &merge);

	// No is the answer of a complete walk here. After any other, the merge covers only some of the
	// threads, so the caller's record is left untouched.
	if (walked.is != found::no)
		return walked;
	if (!merge.any)
		return {found::gone, ESRCH};
	*threads = merge.merged;
	return {found::yes, 0};
}
