#include "kernel_facts.h"

#include <errno.h>

#include "server_mark.h"

followed kernel_facts::follow_new(pid_t pid)
{
	t_process sender = follow(pid);

	return {sender, is_followed(sender) ? 0 : errno};
}

bool kernel_facts::exited(const t_process &sender)
{
	return has_exited(sender);
}

judgement kernel_facts::answer_verdict(const t_process &sender)
{
	return judge_sender(sender, SIGUSR1, loop_.mark);
}

judgement kernel_facts::refusal_verdict(const t_process &sender)
{
	return judge_sender(sender, SIGUSR2, loop_.mark);
}

// A signal that is no bit, taken here, was nobody's to decide.
pending_bit kernel_facts::other_bit(int bit)
{
	int other = bit ? SIGUSR2 : SIGUSR1;
	sigset_t pending, only_other;
	struct timespec none = {0, 0};
	siginfo_t info;

	if (sigpending(&pending) == -1 || !sigismember(&pending, other))
		return {0, 0};
	sigemptyset(&only_other);
	sigaddset(&only_other, other);
	if (sigtimedwait(&only_other, &info, &none) != other || !is_bit(info, loop_.self))
		return {0, 0};
	return {info.si_pid, other == SIGUSR1};
}

// Identity before judgement: a look at the descriptors of a process that
// has exited since was a look at whoever has its PID now.
finding kernel_facts::speaks_escapes(const t_process &sender)
{
	finding held = holds_own_mark(loop_.mark, sender.pid);

	return has_exited(sender) ? finding{found::gone, 0} : held;
}
