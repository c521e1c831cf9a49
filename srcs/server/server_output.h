#ifndef SERVER_OUTPUT_H
#define SERVER_OUTPUT_H

#include <stddef.h>

// Where the server writes what it receives: standard output, as raw
// bytes, each record ended by a zero byte.  On a terminal, where a zero
// byte would not show, a newline ends a record instead, with a mark
// before it when the message was cut short; and the terminal is shown the
// message's control characters and bytes that are no UTF-8, never given
// them to obey (shown_text.h).

// Looks once at what standard output is.
void open_output(void);
// The PID line; exits when it cannot be written.
void announce(void);
// Writes c, the zero character as the record's end.  0, or the errno of
// the failure, which has been reported the first time it failed so.
int put_character(char c);
// Ends a record whose message was cut short.  A failure is reported,
// unless the output has just failed: that has been said already.
void end_cut_record(bool after_failure);

#endif
