#ifndef CLIENT_COMMAND_LINE_H
#define CLIENT_COMMAND_LINE_H

#include "client.h"

// The client's command line: its options, its help and usage, and its
// operands, the server's PID and the message, or the PID alone with -f.

// The usage line on standard output; gives back status.
int usage(const char *program, int status);
// -h, --help or --version as the whole command line: answered, true.
bool answers_alone(int ac, char **av, const char *program);
// The options into c, then the operands checked: the index of the PID,
// or 0 once the reason has been said, before the usage line; 0 too for a
// command line with nothing at all on it, which gets the usage line alone.
int read_command_line(int ac, char **av, t_client &c);

#endif
