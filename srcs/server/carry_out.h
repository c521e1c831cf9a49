#ifndef CARRY_OUT_H
#define CARRY_OUT_H

#include "monotonic.h"
#include "server.h"
#include "step.h"

// The rules' decisions carried out with system calls: signals sent
// through pidfds, characters written, lines said, the held senders
// published in the mark, the CPU followed.  It changes only what the loop
// and the output keep in the record, and reads the rules' part to publish
// who is held.
class kernel_carrier final : public carrier {
public:
	explicit kernel_carrier(t_message &m) : m_(m) {}

	outcome carry_out(const decision &d) override;

private:
	t_message &m_;
};

class monotonic_clock final : public clock_source {
public:
	struct timespec now() override { return monotonic_now(); }
};

#endif
