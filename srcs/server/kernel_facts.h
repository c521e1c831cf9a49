#ifndef KERNEL_FACTS_H
#define KERNEL_FACTS_H

#include <signal.h>

#include "facts.h"
#include "server.h"

// Only a signal sent with kill names its sender truthfully: a queued one
// names whom it likes.  Our own signals and the kernel's are no bits
// either.
inline bool is_bit(const siginfo_t &info, pid_t self)
{
	return info.si_code == SI_USER && info.si_pid > 0 && info.si_pid != self;
}

// What the rules ask, asked of the kernel: pidfds, /proc and the signals
// pending.
class kernel_facts final : public facts {
public:
	explicit kernel_facts(const t_loop &loop) : loop_(loop) {}

	followed follow_new(pid_t pid) override;
	bool exited(const t_process &sender) override;
	judgement answer_verdict(const t_process &sender) override;
	judgement refusal_verdict(const t_process &sender) override;
	pending_bit other_bit(int bit) override;
	finding speaks_escapes(const t_process &sender) override;

private:
	const t_loop &loop_;
};

#endif
