#ifndef PROCESS_HANDLE_H
#define PROCESS_HANDLE_H

#include <sys/types.h>

// A process known by a pidfd rather than by its number.  PIDs are reused,
// but a later process with the same PID never matches the pidfd, and a
// signal sent through it can reach no stranger.
//
// Where the kernel or a sandbox has no pidfds (ENOSYS, or EPERM from a
// seccomp profile), a process is followed by its number instead, with the
// checks that still can be made: that is by_number.
typedef struct s_process {
	pid_t pid;
	int pidfd;		// -1: nobody; by_number: no pidfd to be had
} t_process;

constexpr int by_number = -2;

// Follows pid from now on; pidfd -1, with errno set, when it is already
// gone (a zombie too: it will never send or answer again) or cannot be
// followed.
t_process follow(pid_t pid);
// Whether process is somebody, followed one way or the other.
inline bool is_followed(const t_process &process)
{
	return process.pidfd >= 0 || process.pidfd == by_number;
}
// Whether it has exited, zombie included.  Any error in finding out counts
// as alive, so that nobody is given up on a guess.
bool has_exited(const t_process &process);
// Sends sig as kill would (origin SI_USER, our PID); false, with errno
// set, when it could not be delivered.
bool send_signal(const t_process &process, int sig);
void release(t_process &process);

#endif
