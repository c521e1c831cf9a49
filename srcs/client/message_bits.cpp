#include "message_bits.h"

#include <signal.h>

#include "libvx.h"
#include "protocol.h"

void init_client(t_client &c, int pid, char *msg, size_t length)
{
	c.bit = 0;
	c.length = length;
	c.server.pid = pid;
	c.server.pidfd = -1;
	c.text = msg;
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

// The mask in binary and decimal, the character's index and the rest of
// the message from that character on, through the formatter.
void trace(const t_client &c, const position &at)
{
	if (c.quiet)
		return;
	vx_putnbrbase(at.mask, "01");
	vx_printf(" (%i) - [%i] %s\n", at.mask, static_cast<int>(at.character),
		  c.text + at.character);
}
