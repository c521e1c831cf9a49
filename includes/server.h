#ifndef SERVER_H
#define SERVER_H

#include <signal.h>

// The character being received.  Handlers write it; the main loop reads it
// and clears it, with both user signals blocked, so every field is a
// sig_atomic_t that each side sees in memory.
typedef struct s_message {
	volatile sig_atomic_t count_bits;	// bits taken into character, 0 to 7
	volatile sig_atomic_t character;	// next bit lands at 6 - count_bits
	volatile sig_atomic_t sender;		// process that sent the first bit
	volatile sig_atomic_t unanswered;	// sender of a completed character,
						// acknowledged once it is written
} t_message;

extern t_message message;

void sig_handler_1(int sig_num, siginfo_t *info, void *context);
void sig_handler_2(int sig_num, siginfo_t *info, void *context);
void init_message(void);
void concat_msg(void);

#endif
