#ifndef CLIENT_H
#define CLIENT_H

#include <time.h>

#include "process_handle.h"

// What the client has said while it waits, each notice once, and after
// how long each is due: a second of waiting for the turn or the first
// answer, five seconds without an answer.  Tests shorten the delays
// (VX_NOTICE_DELAYS_MS, read once at the start).
typedef struct s_notices {
	struct timespec waiting_from;	// when it began to wait for its turn
	bool said_waiting;
	bool said_slow;
	bool said_other_user;
	int waiting_after_ms;		// until "waiting for server"
	int slow_after_ms;		// until "has not answered for"
} t_notices;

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
	bool silent;		// no notices, errors only: -n
	int wait_seconds;	// bound on the turn and on each answer: -w
	const char *file;	// the message's file, "-" for standard input: -f
	int mark;		// this client's own mark, held until it exits, by
				// which another client knows it for no server
	const char *program;	// as invoked: ./client in the build tree,
				// vx-client once installed
	t_notices said;
	// On a terminal, the text as the trace shows it there; null elsewhere.
	// shown_at is where the character shown_character begins in it.
	const char *shown;
	size_t shown_at;
	size_t shown_character;
} t_client;

// The client's one record; main names it, and hands each part of the
// client the fields it works on.
extern t_client client;

#endif
