#ifndef CLIENT_EXIT_H
#define CLIENT_EXIT_H

#include <sys/types.h>

#include "error_line.h"

// How the client ends, and the one line that says why.

enum exit_status {
	exit_delivered = 0,	// every bit was taken into this client's own message
	exit_lost = 1,		// a signal could not be sent or was not answered
	exit_refused = 2,	// bad command line; nothing was sent
};

// Asked for with -h or --help, the usage is an answer, not a refusal.
constexpr int exit_answered = 0;

// Says one line on standard error, "client: " and the pieces, and gives
// back status for the caller to end with.
template <class... Pieces>
int say_and_return(int status, const Pieces &...pieces)
{
	print_error("client", pieces...);
	return status;
}

// However far the client has come, a server that exits while it waits
// ends it alike.
inline int server_gone(pid_t server)
{
	return say_and_return(exit_lost, "server ", server, " has exited");
}

// " second" or " seconds", after a count of them.
inline const char *seconds(long n)
{
	return n == 1 ? " second" : " seconds";
}

#endif
