#ifndef CLIENT_H
#define CLIENT_H

#include "process_handle.h"

// Where the sender stands in the message: one bit index, from which the
// character, its mask and the end are all derived.  Only the main flow
// touches it: answers are taken with the signals blocked, never in a
// handler.
typedef struct s_client {
	size_t bit;		// bits of the message sent so far
	size_t length;		// characters of text, its zero not counted
	t_process server;	// the server followed by its pidfd; its pid
				// always above 0 once set
	char *text;		// the argument itself, or the file's contents
	bool quiet;		// no trace: -q
	bool silent;		// no notices, errors only: -s
	int wait_seconds;	// bound on the turn and on each answer: -w
	const char *file;	// the message's file, "-" for standard input: -f
	int mark;		// this client's own mark, held until it exits, by
				// which another client knows it for no server
} t_client;

#endif
