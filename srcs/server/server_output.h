#ifndef SERVER_OUTPUT_H
#define SERVER_OUTPUT_H

#include <stddef.h>

#include "shown_text.h"

// Where the server writes what it receives: standard output, as raw
// bytes, each record ended by a zero byte.  On a terminal, where a zero
// byte would not show, a newline ends a record instead, with a mark
// before it when the message was cut short; and the terminal is shown the
// message's control characters and bytes that are no UTF-8, never given
// them to obey (shown_text.h).

// What the output remembers.
struct t_output {
	static constexpr int kinds_remembered = 8;

	bool on_terminal;
	// The kinds of output failure said so far: each is said once,
	// however many characters it costs.
	int said[kinds_remembered];
	int kinds_said;
	// On a terminal: the message's UTF-8 sequence that has not all come
	// yet.  Its bytes are answered as they come, before any can be
	// shown: whether they make a character is known only once all have
	// come.
	unfinished_sequence held;
	// A record whose end could not be written: it is written before
	// anything else, so that no record is ever glued to the next.
	bool unended;
};

// Looks once at what standard output is.
void open_output(t_output &out);
// The PID line; exits when it cannot be written.
void announce(void);
// Writes c, the zero character as the record's end.  0, or the errno of
// the failure, which has been reported the first time it failed so.
int put_character(t_output &out, char c);
// Ends a record whose message was cut short.  A failure is reported,
// unless the output has just failed: that has been said already.
void end_cut_record(t_output &out, bool after_failure);

#endif
