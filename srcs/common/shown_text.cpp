#include "shown_text.h"

namespace {

// The lead bytes of well-formed UTF-8 and what may follow each: the second
// byte's narrower ranges keep out overlong forms, the surrogates and what
// lies past U+10FFFF; every later byte is 0x80 to 0xBF.
struct lead_rule {
	unsigned char first, last;	// the lead bytes it covers
	unsigned char length;		// of the whole sequence
	unsigned char low, high;	// the second byte's range
};

constexpr lead_rule leads[] = {
	{0xC2, 0xDF, 2, 0x80, 0xBF},	// 0xC0 and 0xC1 only ever begin an overlong form
	{0xE0, 0xE0, 3, 0xA0, 0xBF},
	{0xE1, 0xEC, 3, 0x80, 0xBF},
	{0xED, 0xED, 3, 0x80, 0x9F},
	{0xEE, 0xEF, 3, 0x80, 0xBF},
	{0xF0, 0xF0, 4, 0x90, 0xBF},
	{0xF1, 0xF3, 4, 0x80, 0xBF},
	{0xF4, 0xF4, 4, 0x80, 0x8F},
};

const lead_rule *rule_of(unsigned char lead)
{
	for (const lead_rule &rule : leads)
		if (lead >= rule.first && lead <= rule.last)
			return &rule;
	return nullptr;
}

bool follows(const unfinished_sequence &held, unsigned char byte)
{
	if (held.count > 1)
		return byte >= 0x80 && byte <= 0xBF;
	const lead_rule *rule = rule_of(held.bytes[0]);
	return byte >= rule->low && byte <= rule->high;
}

// U+0080 to U+009F: well-formed, but control characters all the same.
bool is_c1_control(const unsigned char *sequence, size_t size)
{
	return size == 2 && sequence[0] == 0xC2 && sequence[1] < 0xA0;
}

bool is_shown_control(unsigned char byte)
{
	return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
}

size_t show_as_bytes(const unsigned char *bytes, size_t size, char *shown)
{
	static const char digits[] = "0123456789abcdef";

	for (size_t i = 0; i < size; i++) {
		char *at = shown + 4 * i;
		at[0] = '\\';
		at[1] = 'x';
		at[2] = digits[bytes[i] >> 4];
		at[3] = digits[bytes[i] & 0xF];
	}
	return 4 * size;
}

// A byte that no held sequence waits for.
size_t show_alone(unfinished_sequence &held, unsigned char byte, char *shown)
{
	if (is_shown_control(byte)) {
		shown[0] = '^';
		shown[1] = static_cast<char>(byte ^ 0x40);	// 0x1B gives '[', 0x7F '?'
		return 2;
	}
	if (byte < 0x80) {
		shown[0] = static_cast<char>(byte);
		return 1;
	}
	const lead_rule *rule = rule_of(byte);
	if (!rule)
		return show_as_bytes(&byte, 1, shown);
	held = {{byte, 0, 0}, 1, rule->length};
	return 0;
}

} // namespace

size_t show_byte(unfinished_sequence &held, unsigned char byte, char *shown)
{
	if (held.count == 0)
		return show_alone(held, byte, shown);
	if (!follows(held, byte)) {
		size_t size = show_unfinished(held, shown);
		return size + show_alone(held, byte, shown + size);
	}
	if (held.count + 1 < held.length) {
		held.bytes[held.count++] = byte;
		return 0;
	}
	unsigned char sequence[4] = {held.bytes[0], held.bytes[1], held.bytes[2], 0};
	size_t size = held.length;
	sequence[size - 1] = byte;
	held = {};
	if (is_c1_control(sequence, size))
		return show_as_bytes(sequence, size, shown);
	for (size_t i = 0; i < size; i++)
		shown[i] = static_cast<char>(sequence[i]);
	return size;
}

size_t show_unfinished(unfinished_sequence &held, char *shown)
{
	size_t size = show_as_bytes(held.bytes, held.count, shown);

	held = {};
	return size;
}
