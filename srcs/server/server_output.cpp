#include "server_output.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error_line.h"
#include "libvx.h"

namespace {

bool on_terminal;

// Writes all of text, waiting out interruptions and a full non-blocking
// pipe.  Returns 0, or the errno of the failure.
int put_out(const char *text, size_t size)
{
	while (size > 0) {
		ssize_t done = write(1, text, size);
		if (done >= 0) {
			text += done;
			size -= static_cast<size_t>(done);
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return errno;
		struct pollfd room = {1, POLLOUT, 0};
		if (poll(&room, 1, -1) == -1 && errno != EINTR)
			return errno;
	}
	return 0;
}

// The kinds of output failure said so far: each is said once, however
// many characters it costs.
constexpr int kinds_remembered = 8;
int said[kinds_remembered];
int kinds_said;

bool is_said(int err)
{
	for (int i = 0; i < kinds_said; i++)
		if (said[i] == err)
			return true;
	if (kinds_said < kinds_remembered)
		said[kinds_said++] = err;
	return false;
}

// Says what failed, the first time it fails so.  Once the reader has gone
// or the descriptor cannot be written, nothing this server receives can
// ever be delivered: it exits.
int reported(int err)
{
	if (!err)
		return 0;
	if (!is_said(err))
		print_error("server", "write: ", strerror(err));
	if (err == EPIPE || err == EBADF)
		exit(1);
	return err;
}

// A record whose end could not be written: it is written before anything
// else, so that no record is ever glued to the next.
bool unended;

int put_end(void)
{
	static const char mark[] = " [cut]\n";

	return on_terminal ? put_out(mark, sizeof mark - 1) : put_out("", 1);
}

} // namespace

void open_output(void)
{
	on_terminal = isatty(1);
}

void announce(void)
{
	char *line = vx_concat_free(vx_itoa(getpid()), vx_strdup("\n"));

	if (!line) {
		print_error("server", "announce: ", strerror(ENOMEM));
		exit(1);
	}
	// Without its PID line nobody could ever send to this server.
	int err = put_out(line, vx_strlen(line));
	free(line);
	if (err) {
		print_error("server", "cannot write its PID: ", strerror(err));
		exit(1);
	}
}

int put_character(char c)
{
	if (unended) {
		if (int err = put_end())
			return reported(err);
		unended = false;
	}
	if (c == '\0' && on_terminal)
		c = '\n';
	return reported(put_out(&c, 1));
}

void end_cut_record(bool after_failure)
{
	int err = put_end();

	unended = err != 0;
	if (!after_failure)
		reported(err);
}
