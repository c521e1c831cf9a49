#ifndef CLIENT_H
#define CLIENT_H

#include "process_handle.h"

// Where the sender stands in the message.  Only the main flow touches it:
// acknowledgements are taken with the signal blocked, never in a handler.
typedef struct s_client {
	int mask;		// bit of the current character sent last, 64 to 1;
				// 128 before the first step, and throughout
				// an empty message
	int count_char;		// index of the current character in text
	t_process server;	// the server followed by its pidfd; its pid
				// always above 0 once set
	char *text;		// the command-line argument itself
	bool quiet;		// no trace: -q
	int wait_seconds;	// bound on the turn and on each answer: -w
} t_client;

extern t_client client;

int usage(int status);
void init_client(int pid, char *msg);
int send_message(void);
int send_char(char c, int mask, const t_process &server);

#endif
