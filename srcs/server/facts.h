#ifndef FACTS_H
#define FACTS_H

#include <sys/types.h>

#include "process_handle.h"
#include "verdict.h"

// What the rules learn from the kernel, asked as they need it.  Each
// question answers and changes nothing the rules know of.  The server
// asks the kernel (kernel_facts.h); the tests a kernel of their own.

// A sender followed, or why not: err is 0 once it is.
struct followed {
	t_process sender;
	int err;
};

// A bit pending in the kernel, taken with its sender; pid 0: none.
struct pending_bit {
	pid_t pid;
	int bit;
};

struct facts {
	// pid followed from now on (by pidfd, or by number where there are
	// none); err ESRCH when it is gone, zombie included.
	virtual followed follow_new(pid_t pid) = 0;
	// Whether the process followed has exited, zombie included.
	virtual bool exited(const t_process &sender) = 0;
	// Whether the process followed may be sent an answer (SIGUSR1),
	// looked at until the look settles: gone when it has exited
	// meanwhile, for the verdict would be about whoever has its PID since
	// (judge_sender).
	virtual judgement answer_verdict(const t_process &sender) = 0;
	// The same for the refusal's SIGUSR2.
	virtual judgement refusal_verdict(const t_process &sender) = 0;
	// The bit of the other kind than bit, when one is pending, taken
	// with its sender: the kernel keeps one of each kind, and only
	// taking it says whose it is.
	virtual pending_bit other_bit(int bit) = 0;
	// Whether the process followed is our client, which escapes the bytes
	// beyond ASCII (wire_escape.h): it holds this server's own mark.  A
	// look that cannot tell refuses the message: its bytes would be
	// written as they came, changed.
	virtual finding speaks_escapes(const t_process &sender) = 0;

protected:
	~facts() = default;
};

#endif
