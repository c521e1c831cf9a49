#include "server_output.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error_line.h"
#include "libvx.h"
#include "write_all.h"

namespace {

bool is_said(t_output &out, int err)
{
	for (int i = 0; i < out.kinds_said; i++)
		if (out.said[i] == err)
			return true;
	if (out.kinds_said < t_output::kinds_remembered)
		out.said[out.kinds_said++] = err;
	return false;
}

// Says what failed, the first time it fails so.  Once the reader has gone
// or the descriptor cannot be written, nothing this server receives can
// ever be delivered: it exits.
int reported(t_output &out, int err)
{
	if (!err)
		return 0;
	if (!is_said(out, err))
		print_error("server", "write: ", strerror(err));
	if (err == EPIPE || err == EBADF)
		exit(1);
	return err;
}

// The end of a record cut short.  On a terminal, a sequence left
// unfinished is shown with it as the bytes it is.
int put_end(t_output &out)
{
	static const char mark[] = " [cut]\n";
	char shown[shown_max + sizeof mark];

	if (!out.on_terminal)
		return write_all(1, "", 1);
	size_t size = show_unfinished(out.held, shown);
	memcpy(shown + size, mark, sizeof mark - 1);
	return write_all(1, shown, size + sizeof mark - 1);
}

// What a terminal is shown for c: the zero character ends the record with
// a newline.
size_t shown_on_terminal(t_output &out, char c, char *shown)
{
	if (c != '\0')
		return show_byte(out.held, static_cast<unsigned char>(c), shown);
	size_t size = show_unfinished(out.held, shown);
	shown[size] = '\n';
	return size + 1;
}

} // namespace

void open_output(t_output &out)
{
	out = t_output{};
	out.on_terminal = isatty(1);
}

void announce(void)
{
	char *line = vx_concat_free(vx_itoa(getpid()), vx_strdup("\n"));

	if (!line) {
		print_error("server", "announce: ", strerror(ENOMEM));
		exit(1);
	}
	// Without its PID line nobody could ever send to this server.
	int err = write_all(1, line, vx_strlen(line));
	free(line);
	if (err) {
		print_error("server", "cannot write its PID: ", strerror(err));
		exit(1);
	}
}

int put_character(t_output &out, char c)
{
	if (out.unended) {
		if (int err = put_end(out))
			return reported(out, err);
		out.unended = false;
	}
	if (!out.on_terminal)
		return reported(out, write_all(1, &c, 1));
	char shown[shown_max + 1];
	return reported(out, write_all(1, shown, shown_on_terminal(out, c, shown)));
}

void end_cut_record(t_output &out, bool after_failure)
{
	int err = put_end(out);

	out.unended = err != 0;
	if (!after_failure)
		reported(out, err);
}
