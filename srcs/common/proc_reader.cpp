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
	errno = 0;
	*set = strtoull(value, &end, 16);
	return end != value && *end == '\n' && errno == 0;
}

bool parse_uids(const char *text, uid_t uids[4])
{
	const char *value = field(text, "Uid:");

	if (!value)
		return false;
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
	status.has_signals = parse_set(text, "SigPnd:", &own) && parse_set(text, "ShdPnd:", &shared) &&
			     parse_set(text, "SigBlk:", &status.blocked) &&
			     parse_set(text, "SigIgn:", &status.ignored) &&
			     parse_set(text, "SigCgt:", &status.caught);
	status.pending = own | shared;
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

	for (int skipped = 0; field && skipped < 19; skipped++) {
		field = strchr(field, ' ');
		field = field ? field + 1 : nullptr;
	}
	if (!field || *field < '0' || *field > '9')
		return false;
	char *end;
	errno = 0;
	*start = strtoull(field, &end, 10);
	return errno == 0 && (*end == ' ' || *end == '\n');
}

long parse_syscall(const char *text)
{
	char *end;

	errno = 0;
	long number = strtol(text, &end, 10);
	if (end == text || errno || (*end != ' ' && *end != '\n'))
		return -1;
	return number < 0 ? -1 : number;
}

// "NUMBER ARG0 ... ARG5 SP PC": the arguments in hex, each with its 0x.
bool parse_blocked_call(const char *text, blocked_call *call)
{
	long number = parse_syscall(text);
	const char *at = strchr(text, ' ');

	if (number < 0 || !at)
		return false;
	call->number = number;
	for (unsigned long &arg : call->args) {
		char *end;
		errno = 0;
		arg = strtoul(at, &end, 16);
		if (end == at || errno || *end != ' ')
			return false;
		at = end;
	}
	return true;
}

bool parse_signalfd_mask(const char *fdinfo, signal_set *set)
{
	return parse_set(fdinfo, "sigmask:", set);
}

finding find_descriptor(pid_t pid, finding (*look)(const char *fd, const char *link, void *context),
			void *context)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
	DIR *fds = opendir(path);
	if (!fds)
		return failed_read(errno);
	finding result = {found::no, 0};
	for (;;) {
		errno = 0;
		struct dirent *fd = readdir(fds);
		if (!fd) {
			if (errno)
				result = failed_read(errno);
			break;
		}
		char link[sizeof path + sizeof fd->d_name], target[256];
		if (fd->d_name[0] == '.')
			continue;
		snprintf(link, sizeof link, "%s/%s", path, fd->d_name);
		ssize_t length = readlink(link, target, sizeof target - 1);
		if (length < 0 && errno == ENOENT)
			continue;
		if (length < 0) {
			result = failed_read(errno);
			break;
		}
		target[length] = '\0';
		result = look(fd->d_name, target, context);
		if (result.is != found::no)
			break;
	}
	closedir(fds);
	return result;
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

finding read_memory(pid_t pid, unsigned long address, void *buffer, size_t size)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/mem", static_cast<int>(pid));
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return failed_read(errno);
	ssize_t got = pread(fd, buffer, size, static_cast<off_t>(address));
	int err = errno;
	close(fd);
	if (got < 0)
		return failed_read(err);
	if (static_cast<size_t>(got) != size)
		return {found::cannot_tell, 0};
	return {found::yes, 0};
}
