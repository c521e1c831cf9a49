#include "signal_disposition.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// How many looks settle a process caught between its mask and its wait.
constexpr int looks = 3;

// Reads /proc/PID/name into buf, NUL-terminated; -1 with errno set.
ssize_t read_proc(pid_t pid, const char *name, char *buf, size_t size)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t got = read(fd, buf, size - 1);
	int err = errno;
	close(fd);
	errno = err;
	if (got >= 0)
		buf[got] = '\0';
	return got;
}

// The value of a field of /proc/PID/status, such as "SigBlk:".
const char *field(const char *status, const char *name)
{
	size_t length = strlen(name);

	for (const char *line = status; line;) {
		if (!strncmp(line, name, length))
			return line + length;
		line = strchr(line, '\n');
		if (line)
			line++;
	}
	return nullptr;
}

bool has_signal(const char *status, const char *name, int sig)
{
	const char *mask = field(status, name);

	return mask && (strtoull(mask, nullptr, 16) >> (sig - 1) & 1);
}

bool waits_for_signals(pid_t pid)
{
	char wchan[128];

	return read_proc(pid, "wchan", wchan, sizeof wchan) > 0 && strstr(wchan, "sigtimedwait");
}

} // namespace

disposition signal_disposition(pid_t pid, int sig, bool wait_counts)
{
	char status[4096];

	if (read_proc(pid, "status", status, sizeof status) <= 0)
		return errno == ENOENT || errno == ESRCH ? disposition::gone : disposition::unknown;
	const char *kthread = field(status, "Kthread:");
	if (kthread && atoi(kthread) == 1)
		return disposition::kernel_thread;
	if (has_signal(status, "SigCgt:", sig) || has_signal(status, "SigBlk:", sig))
		return disposition::takes;
	if (has_signal(status, "SigIgn:", sig))
		return disposition::ignores;
	return wait_counts && waits_for_signals(pid) ? disposition::takes : disposition::dies;
}

bool is_pending(pid_t pid, int sig)
{
	char status[4096];

	return read_proc(pid, "status", status, sizeof status) > 0 &&
	       (has_signal(status, "SigPnd:", sig) || has_signal(status, "ShdPnd:", sig));
}

// The state is the field after the command's name, which is in
// parentheses and may itself hold any character: the last ')' ends it.
bool is_stopped(pid_t pid)
{
	char stat[512];

	if (read_proc(pid, "stat", stat, sizeof stat) <= 0)
		return false;
	const char *end = strrchr(stat, ')');
	return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

disposition settled_disposition(pid_t pid, int sig)
{
	disposition seen = signal_disposition(pid, sig);

	for (int look = 1; look < looks && seen == disposition::dies; look++)
		seen = signal_disposition(pid, sig);
	return seen;
}
