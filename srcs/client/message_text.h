#ifndef MESSAGE_TEXT_H
#define MESSAGE_TEXT_H

#include <memory>
#include <stdlib.h>

#include "client.h"
#include "server_mark.h"

// The message's text: taken from the command line or read from a file,
// then fitted to what the server takes.

struct free_deleter {
	void operator()(char *p) const { free(p); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

// The message to send: the argument itself, or the contents of file ("-"
// for standard input), which owner keeps.  Status 0, or the refusal,
// said.
int take_message(const char *file, char *argument, owned_text &owner, char **text);

// What the server takes: our server any byte but zero, escaped, the
// escaped text kept in owner; a peer seven bits a character.  Status 0,
// or the refusal, said: nothing has been sent then.
int fit_to_server(t_client &c, const mark_look &seen, owned_text &owner);

#endif
