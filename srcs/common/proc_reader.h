#ifndef PROC_READER_H
#define PROC_READER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// What the kernel shows of a process in /proc: its files are read whole,
// whatever their length, and parsed apart from reading, by pure functions
// of the text.

// A set of signals as /proc writes it: bit sig - 1 stands for signal sig.
typedef uint64_t signal_set;

inline bool has(signal_set set, int sig)
{
	return set >> (sig - 1) & 1;
}

// The lines of /proc/PID/status that say how a process takes signals and
// whom it runs as.  A line that is missing, or cut short without its
// newline, is left unknown.
struct process_status {
	bool has_signals;	// SigPnd, ShdPnd, SigBlk, SigIgn and SigCgt all read
	bool kernel_thread;
	signal_set pending;	// its own and its thread group's
	signal_set blocked;
	signal_set ignored;
	signal_set caught;
	bool has_uids;
	uid_t uids[4];		// real, effective, saved, file system
};

process_status parse_status(const char *text);

// The state letter of /proc/PID/stat, or '\0' when the text holds none.
char parse_state(const char *text);

// The number of the system call /proc/PID/syscall shows the process
// blocked in; -1 when it is in none ("running", or -1 between calls) or
// the text holds no number.
long parse_syscall(const char *text);

// The signals a signalfd takes, from its /proc/PID/fdinfo text; false when
// the text is no signalfd's.
bool parse_signalfd_mask(const char *fdinfo, signal_set *set);

// The whole of /proc/PID/NAME, NUL-terminated, from malloc; null, with
// errno set, when it cannot be read.
char *read_proc(pid_t pid, const char *name);

// Whether look(fd, link) holds for one of pid's descriptors, link being
// what /proc/PID/fd shows it open on.  False when none does, or when the
// descriptors cannot be seen (another user's process).
bool find_descriptor(pid_t pid, bool (*look)(const char *fd, const char *link, void *context),
		     void *context);

// One look at /proc/PID/status; false, with errno set, when it cannot be read.
bool read_status(pid_t pid, process_status *status);
// The state letter of the process ('R', 'S', 'T', 'Z', ...); '\0', with
// errno set, when it cannot be read.
char read_state(pid_t pid);

#endif
