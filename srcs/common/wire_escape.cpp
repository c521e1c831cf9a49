/*
 * Turns a byte into one to three wire characters and back. Both directions read the
 * three-character forms from one table, and the decoder remembers nothing between characters but
 * the state its caller keeps.
 */
#include "wire_escape.h"

#include "protocol.h"

namespace {

// The bytes that take three characters, each with the third it takes.
struct wide_byte {
	unsigned char byte;
	unsigned char third;
};

constexpr wide_byte wide_bytes[] = {
	{0xFE, 0x01},
	{0xFF, 0x02},
	{escape_lead, escape_lead},
};

constexpr unsigned char first_escaped = 0x80;

} // namespace

size_t escape_byte(unsigned char byte, char *wire)
{
	// The table is tried first: escape_lead lies below first_escaped and would otherwise go out as
	// itself.
	for (const wide_byte &wide : wide_bytes) {
		if (byte != wide.byte)
			continue;
		wire[0] = static_cast<char>(escape_lead);
		wire[1] = static_cast<char>(escape_wide);
		wire[2] = static_cast<char>(wide.third);
		return 3;
	}
	if (byte < first_escaped) {
		wire[0] = static_cast<char>(byte);
		return 1;
	}
	wire[0] = static_cast<char>(escape_lead);
	// 0x80 gives 0x01 and 0xFD gives 0x7E, so this character never equals escape_wide.
	wire[1] = static_cast<char>(byte - escape_offset);
	return 2;
}

size_t escaped_size(const char *text, size_t size)
{
	char wire[escape_max];
	size_t total = 0;

	for (size_t i = 0; i < size; i++)
		total += escape_byte(static_cast<unsigned char>(text[i]), wire);
	return total;
}

unescaped unescape(escape_state &state, unsigned char c)
{
	escape_state was = state;

	// Reset up front, so that every return with a byte, the terminator included, leaves the
	// decoder outside an escape.
	state = escape_state::outside;
	if (c == '\0')
		return {true, 0};
	switch (was) {
	case escape_state::outside:
		if (c != escape_lead)
			return {true, c};
		state = escape_state::after_lead;
		return {false, 0};
	case escape_state::after_lead:
		if (c != escape_wide)
			return {true, static_cast<unsigned char>(c + escape_offset)};
		state = escape_state::after_wide;
		return {false, 0};
	case escape_state::after_wide:
		break;
	}
	for (const wide_byte &wide : wide_bytes)
		if (c == wide.third)
			return {true, wide.byte};
	return {true, c};
}
