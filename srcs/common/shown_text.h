#ifndef SHOWN_TEXT_H
#define SHOWN_TEXT_H

#include <stddef.h>

// What a terminal is shown of a message, so that it obeys none of it:
//  - a control character but newline and tab in caret notation: ^A to ^_
//    for bytes 1 to 31 (ESC ^[, BEL ^G, BS ^H, CR ^M), ^? for DEL;
//  - a byte that is no part of well-formed UTF-8, and each byte of a C1
//    control (U+0080 to U+009F, which some terminals obey), as \xNN, its
//    value in two lowercase hex digits;
//  - everything else, UTF-8 included, as it came.
// A UTF-8 sequence comes one byte at a time, and whether its lead begins a
// character is known only once the rest has come: until then its bytes are
// held, three at the most.

struct unfinished_sequence {
	unsigned char bytes[3];
	unsigned char count;	// held so far
	unsigned char length;	// of the whole sequence, as its lead says
};

// The most that one call writes.
constexpr size_t shown_max = 16;

// Takes the message's next byte: writes into shown what can be shown now
// (nothing while a sequence is unfinished) and returns its size.
size_t show_byte(unfinished_sequence &held, unsigned char byte, char *shown);
// At the message's end, or where it was cut: what is held, shown as bytes
// that are no part of UTF-8.  Nothing is held after it.
size_t show_unfinished(unfinished_sequence &held, char *shown);

#endif
