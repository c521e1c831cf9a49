#ifndef PRIVATE_NAMESPACES_H
#define PRIVATE_NAMESPACES_H

#include <sys/types.h>

// Some tests need what only namespaces of their own allow: choosing which
// PID the next process gets, or mounting a small file system.  Such a test
// runs itself again inside a PID and a mount namespace of its own, and the
// run inside gives its verdict.  The run inside has a line of its own for
// its clients: its server's PID is one that every such run shares.
//
//     if (!inside_private_namespaces())
//             return rerun_inside_private_namespaces();

// Whether this process is the run inside: started so, and in a PID and a
// mount namespace other than those of the run that started it.  Nothing
// here chooses a PID or mounts anywhere else.
bool inside_private_namespaces();

// Runs the current test again inside namespaces of its own and takes its
// verdict: passed, failed (with what the run inside wrote), or skipped,
// also where the machine allows no such namespace.
void rerun_inside_private_namespaces();

// Whether this namespace lets the test choose the next PID (root over it);
// false outside namespaces of its own.
bool can_choose_pids();

// Makes the next process started here get pid; false when it cannot, and
// outside namespaces of its own.
bool next_pid_will_be(pid_t pid);

#endif
