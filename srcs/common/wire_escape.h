#ifndef WIRE_ESCAPE_H
#define WIRE_ESCAPE_H

#include <stddef.h>

// Any byte but zero through a wire of seven bits, between our own client
// and our own server, which agree on it (protocol.h):
//   - 0x80 to 0xFD goes as DLE (0x10), then the byte less 0x7F (0x01 to
//     0x7E);
//   - 0xFE and 0xFF, which UTF-8 never holds, go as DLE, 0x7F, 0x01 or 0x02;
//   - DLE itself goes as DLE, 0x7F, DLE;
//   - every other byte goes as itself, so that ASCII text without DLE
//     costs exactly what it costs a peer.
// No character of an escape is the zero character: the terminator keeps
// its meaning, and cuts whatever escape it finds begun.

// The most characters one byte takes on the wire.
constexpr size_t escape_max = 3;

// The characters byte goes as, into wire; how many (1 to escape_max).
size_t escape_byte(unsigned char byte, char *wire);
// The characters text, of size bytes, goes as; a message escaped whole.
size_t escaped_size(const char *text, size_t size);

// Where a decoder stands in an escape: outside one, after its DLE, or
// after DLE 0x7F.
enum class escape_state : unsigned char { outside, after_lead, after_wide };

// What one character from the wire gives: a byte, or nothing yet.
struct unescaped {
	bool has_byte;
	unsigned char byte;
};

// Takes the next character from the wire.  The zero character is the
// terminator, whatever escape it cuts: nothing of that escape is given.
// A third character that no escape of ours holds stands for itself.
unescaped unescape(escape_state &state, unsigned char c);

#endif
