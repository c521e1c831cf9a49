#include "verdict.h"

#include <errno.h>
#include <initializer_list>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "error_line.h"

namespace {

// How many looks settle a process caught between its mask and its wait.
constexpr int looks = 3;

// Signals whose default is to end the process and that a message server
// has no reason to catch.  Shells and cleanup-and-re-raise handlers catch
// nearly all of them, and the user signals along with them, only to die
// of each once they have cleaned up.  SIGINT is left out (many programs
// catch Ctrl-C alone), and so are SIGSEGV, SIGBUS and SIGFPE, which the
// sanitizers catch in any program they build.
constexpr int no_reason_to_catch[] = {
	SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGPIPE, SIGALRM,
	SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
};
// More than half of them caught tells a catch-all from a server that
// also cleans up on SIGTERM or SIGHUP.
constexpr int catch_all_from = 7;

bool catches_nearly_all(signal_set caught)
{
	int count = 0;

	for (int sig : no_reason_to_catch)
		count += has(caught, sig);
	return count >= catch_all_from;
}

struct signalfd_wanted {
	pid_t pid;
	int sig;
};

// A descriptor closed, or a process gone, while it is looked at takes
// nothing: the pidfd tells the one from the other.
finding is_signalfd_for(const char *fd, const char *link, void *context)
{
	const signalfd_wanted &wanted = *static_cast<const signalfd_wanted *>(context);
	char name[300];
	signal_set set;

	if (strcmp(link, "anon_inode:[signalfd]"))
		return {found::no, 0};
	snprintf(name, sizeof name, "fdinfo/%s", fd);
	char *info = read_proc(wanted.pid, name);
	if (!info)
		return errno == ENOENT ? finding{found::no, 0} : failed_read(errno);
	bool parsed = parse_signalfd_mask(info, &set);
	free(info);
	if (!parsed)
		return {found::cannot_tell, 0};
	return {has(set, wanted.sig) ? found::yes : found::no, 0};
}

finding has_signalfd_for(pid_t pid, int sig)
{
	signalfd_wanted wanted = {pid, sig};

	return find_descriptor(pid, is_signalfd_for, &wanted);
}

bool is_wait_call(long number)
{
#ifdef SYS_rt_sigtimedwait_time64
	if (number == SYS_rt_sigtimedwait_time64)
		return true;
#endif
	return number == SYS_rt_sigtimedwait;
}

// Whether the kernel function pid sleeps in is sigtimedwait's (sigwait,
// sigwaitinfo), as wchan names it.
finding asleep_in_sigtimedwait(pid_t pid)
{
	char *wchan = read_proc(pid, "wchan");
	if (!wchan)
		return failed_read(errno);
	bool asleep_there = strstr(wchan, "sigtimedwait");
	free(wchan);
	return {asleep_there ? found::yes : found::no, 0};
}

// pid's status with its signal lines: yes, or why not.
finding read_signal_lines(pid_t pid, process_status &status)
{
	if (!read_status(pid, &status))
		return failed_read(errno);
	return {status.has_signals ? found::yes : found::cannot_tell, 0};
}

// Whether pid sleeps in sigtimedwait for sig.  One that has left the call
// since wchan named it waits for nothing.
finding waits_in_sigtimedwait_for(pid_t pid, int sig)
{
	finding asleep = asleep_in_sigtimedwait(pid);
	if (asleep.is != found::yes)
		return asleep;
	char *text = read_proc(pid, "syscall");
	if (!text)
		return failed_read(errno);
	blocked_call call;
	bool in_call = parse_blocked_call(text, &call) && is_wait_call(call.number);
	free(text);
	if (!in_call)
		return {found::no, 0};
	// The kernel's set, the call's first argument: bit sig - 1 for sig.
	signal_set waited;
	finding read = read_memory(pid, call.args[0], &waited, sizeof waited);
	if (read.is != found::yes)
		return read;
	return {has(waited, sig) ? found::yes : found::no, 0};
}

verdict from_failure(const finding &failure)
{
	return {failure.is == found::gone ? disposition::gone : disposition::cannot_tell, failure.err};
}

} // namespace

disposition disposition_of(const process_status &status, int sig, bool waiting)
{
	if (status.kernel_thread)
		return disposition::kernel_thread;
	if (!status.has_signals)
		return disposition::cannot_tell;
	if (has(status.caught, sig) && catches_nearly_all(status.caught))
		return disposition::catches_all;
	if (has(status.caught, sig) || waiting)
		return disposition::takes;
	if (has(status.blocked, sig))
		return disposition::blocks;
	if (has(status.ignored, sig))
		return disposition::ignores;
	return disposition::dies;
}

verdict signal_disposition(pid_t pid, int sig, bool wait_counts)
{
	process_status status;

	if (!read_status(pid, &status))
		return from_failure(failed_read(errno));
	disposition seen = disposition_of(status, sig, false);
	if (seen == disposition::cannot_tell)
		return {seen, 0};
	if (seen != disposition::blocks && seen != disposition::dies)
		return {seen, 0};
	// A signalfd takes only a signal that is blocked.
	finding waits = {found::no, 0};
	if (seen == disposition::blocks)
		waits = has_signalfd_for(pid, sig);
	if (waits.is == found::no && wait_counts)
		waits = waits_in_sigtimedwait_for(pid, sig);
	if (waits.is == found::gone || waits.is == found::cannot_tell)
		return from_failure(waits);
	return {disposition_of(status, sig, waits.is == found::yes), 0};
}

verdict settled_disposition(pid_t pid, int sig)
{
	verdict seen = signal_disposition(pid, sig);

	for (int look = 1; look < looks && (seen.seen == disposition::dies ||
					    seen.seen == disposition::blocks);
	     look++)
		seen = signal_disposition(pid, sig);
	return seen;
}

finding is_pending(pid_t pid, int sig)
{
	process_status status;
	finding read = read_signal_lines(pid, status);

	if (read.is != found::yes)
		return read;
	return {has(status.pending, sig) ? found::yes : found::no, 0};
}

finding is_at_rest(pid_t pid)
{
	process_status status;
	finding read = read_signal_lines(pid, status);

	if (read.is != found::yes)
		return read;
	if (has(status.pending, SIGUSR1) || has(status.pending, SIGUSR2))
		return {found::no, 0};
	return asleep_in_sigtimedwait(pid);
}

finding has_taken_all(pid_t pid, bool ours, int first_sig)
{
	if (ours)
		return is_at_rest(pid);
	finding pending = is_pending(pid, first_sig);
	if (pending.is == found::yes)
		return {found::no, 0};
	if (pending.is == found::no)
		return {found::yes, 0};
	return pending;
}

bool is_stopped(pid_t pid)
{
	return is_stopped_state(read_state(pid));
}

verdict judge_sender(const t_process &sender)
{
	verdict seen = settled_disposition(sender.pid, SIGUSR1);

	if (has_exited(sender))
		return {disposition::gone, 0};
	return seen;
}

bool is_told_of_refusal(pid_t pid)
{
	return rule_of(signal_disposition(pid, SIGUSR2, false).seen).told;
}

target_verdict judge_target(const t_process &target, const mark_look &seen)
{
	const mark_rule &by_mark = rule_of(seen.is);
	target_verdict judged = {by_mark.client, nullptr, 0, seen.maker, seen.err};

	for (int sig : {SIGUSR1, SIGUSR2}) {
		if (!by_mark.by_signals)
			break;
		verdict look = settled_disposition(target.pid, sig);
		const disposition_rule &rule = rule_of(look.seen);
		if (rule.client != client_verdict::sends) {
			judged = {rule.client, &rule, sig, 0, look.err};
			break;
		}
	}
	if (has_exited(target))
		return {client_verdict::gone, nullptr, 0, 0, 0};
	if (judged.is == client_verdict::gone)
		return {client_verdict::cannot_tell, judged.rule, judged.sig, 0, ENOENT};
	return judged;
}

void say_refusal(const char *program, pid_t pid, const target_verdict &judged)
{
	const char *name = judged.sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";

	if (judged.is == client_verdict::cannot_tell && judged.rule)
		print_error(program, "cannot tell whether process ", pid, " would survive ", name, ": ",
			    reason(judged.err), "; nothing sent");
	else if (judged.is == client_verdict::cannot_tell)
		print_error(program, "cannot tell whether process ", pid, " is our server: ",
			    reason(judged.err), "; nothing sent");
	else if (judged.rule && judged.rule->words.after)
		print_error(program, "process ", pid, judged.rule->words.before, name,
			    judged.rule->words.after);
	else if (judged.rule)
		print_error(program, "process ", pid, judged.rule->words.before);
	else
		print_error(program, "process ", pid, " holds the mark of server ", judged.maker,
			    ", as its waiting clients do: not a server");
}

namespace {

// The calls a process held up on its own output sleeps in.
constexpr long write_calls[] = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev};

bool is_write_call(long number)
{
	for (long call : write_calls)
		if (number == call)
			return true;
	return false;
}

bool is_asleep_state(char state)
{
	return state == 'S' || state == 'D';
}

} // namespace

bool is_stuck(char state, long call, const char *wchan)
{
	if (is_stopped_state(state))
		return true;
	if (!is_asleep_state(state))
		return false;
	if (call >= 0)
		return is_write_call(call);
	return wchan && strstr(wchan, "write");
}

bool is_stuck_on_its_own(pid_t pid)
{
	char state = read_state(pid);
	long call = -1;

	if (!is_asleep_state(state))
		return is_stuck(state, call, nullptr);
	if (char *text = read_proc(pid, "syscall")) {
		call = parse_syscall(text);
		free(text);
	}
	char *wchan = call < 0 ? read_proc(pid, "wchan") : nullptr;
	bool stuck = is_stuck(state, call, wchan);
	free(wchan);
	return stuck;
}

bool may_signal(const uid_t from[4], const uid_t to[4])
{
	if (from[1] == 0)
		return true;
	for (uid_t id : {from[0], from[1]})
		if (id == to[0] || id == to[2])
			return true;
	return false;
}

finding may_signal_us(pid_t pid)
{
	process_status status;
	uid_t ours[4];

	if (!read_status(pid, &status))
		return failed_read(errno);
	if (!status.has_uids)
		return {found::cannot_tell, 0};
	if (getresuid(&ours[0], &ours[1], &ours[2]) == -1)
		return {found::cannot_tell, errno};
	ours[3] = ours[1];	// the file system ID plays no part
	return {may_signal(status.uids, ours) ? found::yes : found::no, 0};
}
