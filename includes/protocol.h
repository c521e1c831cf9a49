#ifndef PROTOCOL_H
#define PROTOCOL_H

// What the server and the client must agree on, in one place.

// A character is seven bits, sent most significant first.
constexpr int bits_per_char = 7;
constexpr int first_mask = 1 << (bits_per_char - 1);

// Between our own client and our own server, a byte the seven bits cannot
// carry goes as an escape of 7-bit characters (wire_escape.h): DLE, then
// the byte less escape_offset; 0xFE, 0xFF and DLE itself as DLE, 0x7F,
// then 0x01, 0x02 or DLE.
constexpr unsigned char escape_lead = 0x10;
constexpr unsigned char escape_wide = 0x7F;
constexpr unsigned escape_offset = 0x7F;

// How long a sender waits, unless told otherwise, for its turn and for
// each answer: its turn may come only after every message before its own,
// and an answer only once a slow reader has taken the server's output.
constexpr int default_wait_seconds = 60;
// After this long without an answer, a sender says that it still waits.
constexpr int slow_answer_seconds = 5;
// How long a client waits for its first answer before it says so.
constexpr int waiting_notice_seconds = 1;

// How often the server looks at its senders while a message is open.
constexpr int tick_seconds = 1;
// How long a message's sender may stay silent, while others wait, before
// the server closes its message and gives the turn away.
constexpr int silence_seconds = 10;

#endif
