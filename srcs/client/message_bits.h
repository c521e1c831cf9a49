#ifndef MESSAGE_BITS_H
#define MESSAGE_BITS_H

#include <stddef.h>

#include "client.h"
#include "message_text.h"

// The message as bits: every bit of the text and of its terminator, seven
// a character, most significant first, each known by its one index in
// the client's record, and the trace line written for each.

// The record set to send msg, length bytes long, to pid from its first bit.
void init_client(t_client &c, int pid, char *msg, size_t length);

// The faces of a bit index: the character it belongs to and the mask
// that picks it out.
struct position {
	size_t character;
	int mask;
};

position position_of(const t_client &c, size_t bit);
// Every bit of the text and of its terminator.
size_t bits_to_send(const t_client &c);
// SIGUSR1 for a 1, SIGUSR2 for a 0.
int signal_of(const t_client &c, const position &at);
// The bit at sent to the server; false, with errno set, when it could not be.
bool send_bit(const t_client &c, const position &at);
// Its trace line, unless the trace is silenced (-q).
void trace(t_client &c, const position &at);

// On a terminal the trace shows the rest of the message as a terminal is
// shown a message (shown_text.h), so that it obeys none of what the
// message holds: escape sequences, a bell, a cleared screen.  To a file
// or a pipe it is the text as it goes.  The shown text is made from the
// text as it goes on the wire, kept in owner; false when it cannot be had.
bool show_trace_on_terminal(t_client &c, owned_text &owner);

#endif
