#ifndef PROTOCOL_H
#define PROTOCOL_H

// What the server and the client must agree on, in one place.

// A character is seven bits, sent most significant first.
constexpr int bits_per_char = 7;
constexpr int first_mask = 1 << (bits_per_char - 1);

// How long a sender waits for the answer to its first bit: it may have to
// wait for every message queued before its own.
constexpr int first_ack_timeout_seconds = 60;
// How long it waits for every later answer, once its message is open.
constexpr int ack_timeout_seconds = 5;

// How often the server looks at its senders while a message is open.
constexpr int tick_seconds = 1;
// How long a message's sender may stay silent, while others wait, before
// the server closes its message and gives the turn away.
constexpr int silence_seconds = 10;

#endif
