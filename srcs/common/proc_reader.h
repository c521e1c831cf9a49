#ifndef PROC_READER_H
#define PROC_READER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// What the kernel shows of a process in /proc: its files are read whole,
// whatever their length, and parsed apart from reading, by pure functions
// of the text.

// What a look at /proc found.  A look has three answers and one more:
// yes, no, could not tell (a read failed for another reason than the
// process being gone: EMFILE, ENOMEM, EACCES...; or the file was cut
// short or held what it cannot hold), and the process gone, which is its
// own answer.  Could not tell is never taken for yes or for no.
enum class found { yes, no, gone, cannot_tell };

struct finding {
	found is;
	int err;		// cannot_tell: the system's reason, or 0 for a
				// file cut short or unreadable
};

// The answer of a read that failed with err: the process gone (ENOENT,
// ESRCH), or could not tell.
finding failed_read(int err);
// Why a look could not tell, as a line ends with it: err's text, or for 0
// that a file was cut short.
const char *reason(int err);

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
	char state;		// of the State line ('S', 'Z', ...); '\0': none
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
// The start time of /proc/PID/stat (its 22nd field, in clock ticks since
// boot), which tells apart two processes that held one PID; false when
// the text holds none.
bool parse_start_time(const char *text, unsigned long long *start);

// The number of the system call /proc/PID/syscall shows the process
// blocked in; -1 when it is in none ("running", or -1 between calls) or
// the text holds no number.
long parse_syscall(const char *text);

// The signals a signalfd takes, from its /proc/PID/fdinfo text; false when
// the text is no signalfd's.
bool parse_signalfd_mask(const char *fdinfo, signal_set *set);
// The mount a descriptor's file is on, from its fdinfo text; false when the
// text holds none.
bool parse_fdinfo_mount(const char *fdinfo, long *mount);

// The same from /proc/PID/fdinfo/FD: yes with the value, no when the
// descriptor was closed meanwhile, could not tell when the text holds
// none, or why it could not be read.
finding read_signalfd_mask(pid_t pid, const char *fd, signal_set *set);
finding read_fdinfo_mount(pid_t pid, const char *fd, long *mount);

// The whole of /proc/PID/NAME, NUL-terminated, from malloc; null, with
// errno set, when it cannot be read.
char *read_proc(pid_t pid, const char *name);

// Whether look(fd, link, context) holds for one of pid's descriptors,
// link being what /proc/PID/fd shows it open on.  look answers yes (the
// search ends, found), no (on to the next), or could not tell (the search
// ends with that answer).  No means that none does; could not tell that
// the descriptors could not all be seen (another user's process, no
// descriptor left for the look).  One closed while it is looked at is
// passed over.
finding find_descriptor(pid_t pid, finding (*look)(const char *fd, const char *link, void *context),
			void *context);

// One look at /proc/PID/status; false, with errno set, when it cannot be read.
bool read_status(pid_t pid, process_status *status);
// The state letter of the process ('R', 'S', 'T', 'Z', ...); '\0', with
// errno set, when it cannot be read.
char read_state(pid_t pid);
// Its start time: yes with start set, or why not.
finding read_start_time(pid_t pid, unsigned long long *start);

// How the threads of a process meet a signal sent to the process: the
// kernel gives it to any thread that does not block it.  A thread asleep in
// sigtimedwait (sigwait, sigwaitinfo), as its wchan names it, shows every
// signal it waits for as unblocked, and /proc does not say which they are:
// the signals it leaves unblocked are kept apart from those of the threads
// awake.  pending: held by a thread or by the whole group.
struct thread_signals {
	signal_set unblocked_awake;
	signal_set unblocked_in_wait;
	signal_set pending;
};

// Every thread's status (/proc/PID/task/TID/status), and the wchan of each
// that sleeps: yes, or why not.  A thread that ends while it is looked at
// is passed over; gone when none is left.
finding read_threads(pid_t pid, thread_signals *threads);

#endif
