#include "server_output.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error_line.h"
#include "libvx.h"
#include "shown_text.h"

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

// On a terminal: the message's UTF-8 sequence that has not all come yet.
// Its bytes are answered as they come, before any can be shown: whether
// they make a character is known only once all have come.
unfinished_sequence held;

// A record whose end could not be written: it is written before anything
// else, so that no record is ever glued to the next.
bool unended;

// The end of a record cut short.  On a terminal, a sequence left
// unfinished is shown with it as the bytes it is.
int put_end(void)
{
	static const char mark[] = " [cut]\n";
	char shown[shown_max + sizeof mark];

	if (!on_terminal)
		return put_out("", 1);
	size_t size = show_unfinished(held, shown);
	memcpy(shown + size, mark, sizeof mark - 1);
	return put_out(shown, size + sizeof mark - 1);
}

// What a terminal is shown for c: the zero character ends the record with
// a newline.
size_t shown_on_terminal(char c, char *shown)
{
	if (c != '\0')
		return show_byte(held, static_cast<unsigned char>(c), shown);
	size_t size = show_unfinished(held, shown);
	shown[size] = '\n';
	return size + 1;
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
	if (!on_terminal)
		return reported(put_out(&c, 1));
	char shown[shown_max + 1];
	return reported(put_out(shown, shown_on_terminal(c, shown)));
}

void end_cut_record(bool after_failure)
{
	int err = put_end();

	unended = err != 0;
	if (!after_failure)
		reported(err);
}
