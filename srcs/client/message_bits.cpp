#include "message_bits.h"

#include <signal.h>
#include <unistd.h>

#include "libvx.h"
#include "protocol.h"
#include "shown_text.h"

void init_client(t_client &c, int pid, char *msg, size_t length)
{
	c.bit = 0;
	c.length = length;
	c.server.pid = pid;
	c.server.pidfd = -1;
	c.text = msg;
	c.shown = nullptr;
	c.shown_at = 0;
	c.shown_character = 0;
}

// The terminator's seven bits all stand on the zero character with one
// mask: 64, or 128 in an empty message, whose walk never reaches a first
// character's first bit.
position position_of(const t_client &c, size_t bit)
{
	size_t character = bit / bits_per_char;

	if (character < c.length)
		return {character, first_mask >> (bit % bits_per_char)};
	return {c.length, c.length ? first_mask : first_mask << 1};
}

size_t bits_to_send(const t_client &c)
{
	return bits_per_char * (c.length + 1);
}

int signal_of(const t_client &c, const position &at)
{
	return (c.text[at.character] & at.mask) ? SIGUSR1 : SIGUSR2;
}

// Through the server's pidfd, so that a bit can never reach a process
// that got its PID after the server exited.
bool send_bit(const t_client &c, const position &at)
{
	return send_signal(c.server, signal_of(c, at));
}

namespace {

// What a terminal is shown of one byte of the text, on its own.
size_t show_alone(unsigned char byte, char *shown)
{
	unfinished_sequence held = {};
	size_t size = show_byte(held, byte, shown);

	return size + show_unfinished(held, shown + size);
}

// The rest of the text from character on, as the trace shows it: the
// characters come in order, so the place in the shown text moves on with
// them.
const char *rest_of(t_client &c, size_t character)
{
	char piece[2 * shown_max];

	if (!c.shown)
		return c.text + character;
	while (c.shown_character < character)
		c.shown_at += show_alone(static_cast<unsigned char>(c.text[c.shown_character++]),
					 piece);
	return c.shown + c.shown_at;
}

} // namespace

// The mask in binary and decimal, the character's index and the rest of
// the message from that character on, through the formatter.
void trace(t_client &c, const position &at)
{
	if (c.quiet)
		return;
	vx_putnbrbase(at.mask, "01");
	vx_printf(" (%i) - [%i] %s\n", at.mask, static_cast<int>(at.character),
		  rest_of(c, at.character));
}

bool show_trace_on_terminal(t_client &c, owned_text &owner)
{
	char piece[2 * shown_max];
	size_t size = 0;

	if (c.quiet || !isatty(1))
		return true;
	for (size_t i = 0; i < c.length; i++)
		size += show_alone(static_cast<unsigned char>(c.text[i]), piece);
	owner.reset(static_cast<char *>(malloc(size + 1)));
	if (!owner)
		return false;
	char *at = owner.get();
	for (size_t i = 0; i < c.length; i++)
		at += show_alone(static_cast<unsigned char>(c.text[i]), at);
	*at = '\0';
	c.shown = owner.get();
	return true;
}
