#ifndef SERVER_MARK_H
#define SERVER_MARK_H

#include <stdint.h>
#include <sys/types.h>

#include "mark_layout.h"
#include "proc_reader.h"

// How a client knows our server for sure.  The server holds open, for as
// long as it runs, an anonymous file of a name of its own (/proc/PID/fd
// shows it to processes of the same user and to root only), whose first
// bytes say who made it: the server's PID and its start time, as
// /proc/PID/stat gives them.  A client trusts a mark only on the process
// it names, and only while /proc gives that process the start time
// written there, so it is never a process that later got the PID.  A
// process that holds the server's descriptor (a waiting client does, and
// any process of the user can open it through /proc) or that made a file
// of the same name is no server by it, and is judged as any other.  What
// it cannot prove: a program of the user's own may write those bytes, its
// own PID and start time, into a file of its own.  The mark guards against
// mistakes, not against the user's own programs.
//
// After them the server keeps the PIDs of the senders it holds a bit for,
// unanswered (those waiting for their turn, and those in doubt), each time
// they change and before it sleeps again.  A client that finds its own
// PID there before it has sent anything knows that the bit was left by an
// earlier process with its PID.  A peer server without the mark is judged
// by how /proc shows it takes the user signals.

// The server's own mark, as the server keeps it in its record: the
// descriptor (-1: it runs unmarked) and the sequence of its last whole
// table.
struct own_mark {
	int fd = -1;
	uint32_t sequence = 0;
};

// Made once by the server and held open, its maker written in it, and its
// silence bound, after which its clients pass a holder stuck in line;
// false, with errno set, when it cannot be: the server then runs
// unmarked, as a peer would.
bool hold_mark(own_mark &mark, int silence_seconds);
// The senders the server holds a bit for now, count of them at pids.  A
// table that cannot be written is left half-written, as clients see: they
// then cannot tell, and send nothing.
void publish_held(own_mark &mark, const pid_t *pids, int count);

// What pid's descriptors show: a mark that pid made, one that a live
// process other than pid made (maker), a client's mark, none, pid gone,
// or could not tell.
enum class mark { made, held, a_client, none, gone, cannot_tell };

struct mark_look {
	mark is;
	pid_t maker;		// held: whose mark pid holds
	int err;		// cannot_tell: why, as reason() says it
	int fd;			// made: the mark, opened to be read; else -1
	int silence_seconds;	// made: the server's silence bound, as it wrote it
};

// Record locks go with the first close of any descriptor of their file:
// a process that stands in the clients' line (record locks in the mark)
// closes none of the mark's descriptors until it is done.

// Only a look: the caller confirms through its pidfd that pid is still the
// process it followed, and keeps fd open for as long as it stands in line.
mark_look look_for_mark(pid_t pid);
// The mark of pid opened anew, read and write, for the clients' line,
// when pid is proven its maker: its record locks go with the server.  -1
// otherwise, with errno set: ENOENT when pid made no mark (a holder of
// another's, a namesake), ESRCH when it is gone, else why it could not be
// looked at or opened.  The caller checks as for look_for_mark that pid
// is still its server.
int open_mark(pid_t pid);
// Whether the server whose mark fd is holds a bit for sender.
finding holds_bit_for(int fd, pid_t sender);
// Whether pid holds this server's own mark among its descriptors, as our
// client does while it stands in line and sends: the same file, not one
// of the same name.  No while this server runs unmarked.
finding holds_own_mark(const own_mark &mark, pid_t pid);

// A client's own mark: an anonymous file of a name of its own, made before
// the client looks at its server and held until it exits, so that a
// client given another client's PID knows it for a client and sends it
// nothing.  It proves nothing of who made it, and needs not: any program
// may make one, and is then refused as a client, never sent to.  The
// descriptor, or -1 with errno set.
int make_client_mark(void);

// Every file named as a mark is looked at only once its fdinfo shows it on
// the mount of anonymous memory files: a file of a slow file system named
// so could hold up an open or a stat without bound.

#endif
