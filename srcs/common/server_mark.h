#ifndef SERVER_MARK_H
#define SERVER_MARK_H

#include <sys/types.h>

// How a client knows our server for sure.  The server holds open, for as
// long as it runs, an anonymous file of a name of its own; /proc/PID/fd
// shows it to processes of the same user (and to root) only, and it goes
// with the server, so a process that later gets the PID never has it.
// A peer server without it is judged by how /proc shows it takes the
// user signals.

// Made once by the server and held open; false, with errno set, when it
// cannot be: the server then runs unmarked, as a peer would.
bool hold_mark(void);

// Whether pid holds the mark.  Only a look: the caller confirms through
// its pidfd that pid is still the process it followed.
bool has_mark(pid_t pid);
// The mark of pid opened anew, read and write, for the clients' line:
// only the server's own user and root can open it, and its record locks
// go with the server.  -1 when pid holds none or it cannot be opened;
// the caller checks as for has_mark that pid is still its server.
int open_mark(pid_t pid);

#endif
