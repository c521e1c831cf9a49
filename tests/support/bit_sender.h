#ifndef BIT_SENDER_H
#define BIT_SENDER_H

#include <chrono>
#include <signal.h>
#include <string>
#include <sys/types.h>

using namespace std::chrono_literals;

// Speaks the sending side of the bit protocol from the calling process:
// one signal per bit (SIGUSR1 for 1, SIGUSR2 for 0), then a wait for the
// acknowledgement, a SIGUSR1 from the target.  SIGUSR1 stays blocked while
// the object lives, so no acknowledgement can be lost, and a handler that
// never runs is installed for it, so that /proc shows that the sender
// takes it: a server answers no sender that it cannot tell would survive
// the answer.
class bit_sender {
public:
	explicit bit_sender(pid_t target);
	~bit_sender();
	bit_sender(const bit_sender &) = delete;
	bit_sender &operator=(const bit_sender &) = delete;

	// Sends one bit; true once the target has acknowledged it.
	bool send_bit(int bit, std::chrono::milliseconds timeout = 10s);
	// The two halves of send_bit, for a bit whose answer comes later.
	bool post(int bit);
	bool await(std::chrono::milliseconds timeout = 10s);
	// Sends the seven bits of c, most significant first.
	bool send_char(unsigned char c);
	bool send_text(const std::string &text);
	// Whether an acknowledgement from the target is pending unasked.
	bool stray_acknowledgement();
	int acknowledgements() const { return acknowledged_; }

private:
	pid_t target_;
	sigset_t old_mask_;
	struct sigaction old_action_;
	int acknowledged_ = 0;
};

#endif
