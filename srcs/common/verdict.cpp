#include "verdict.h"

#include <errno.h>
#include <initializer_list>
#include <signal.h>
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
	signal_set set;

	if (strcmp(link, "anon_inode:[signalfd]"))
		return {found::no, 0};
	finding read = read_signalfd_mask(wanted.pid, fd, &set);
	if (read.is != found::yes)
		return read;
	return {has(set, wanted.sig) ? found::yes : found::no, 0};
}

finding has_signalfd_for(pid_t pid, int sig)
{
	signalfd_wanted wanted = {pid, sig};

	return find_descriptor(pid, is_signalfd_for, &wanted);
}

// Whether the kernel function pid's main thread sleeps in is
// sigtimedwait's (sigwait, sigwaitinfo), as wchan names it.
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

verdict from_failure(const finding &failure)
{
	return {failure.is == found::gone ? seen_as::gone : seen_as::cannot_tell, failure.err, 0};
}

// A verdict about a process that has exited since it was followed is
// about whoever has its PID now.
judgement settled_on(const t_process &process, verdict seen, int sig)
{
	if (has_exited(process))
		seen = {seen_as::gone, 0, 0};
	return {seen, sig, &rule_of(seen.seen)};
}

// What a mark found at the client's target is, when it decides.
struct mark_rule {
	mark is;
	seen_as seen;
	bool by_signals;	// the dispositions are looked at first
};

constexpr mark_rule mark_rules[] = {
	{mark::made,        seen_as::our_server,  false},
	{mark::a_client,      seen_as::a_client,    false},
	{mark::held,        seen_as::holds_mark,  true},
	{mark::none,        seen_as::takes,       true},
	{mark::gone,        seen_as::gone,        false},
	{mark::cannot_tell, seen_as::cannot_tell, false},
};

const mark_rule &mark_rule_of(mark is)
{
	const mark_rule *rule = row_of(mark_rules, &mark_rule::is, is);

	return rule ? *rule : mark_rule_of(mark::cannot_tell);
}

const char *signal_name(int sig)
{
	return sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";
}

// The words of a refusal, from who ("process", "sender") on, into line.
void add_words(error_line &line, const char *who, pid_t pid, const judgement &judged)
{
	const refusal_words &words = judged.rule->words;

	line.add(who);
	line.add(pid);
	line.add(words.before);
	if (words.between == middle::signal)
		line.add(signal_name(judged.sig));
	else if (words.between == middle::maker)
		line.add(judged.is.maker);
	line.add(words.after);
}

// "cannot tell whether process 42 would survive SIGUSR1: " and why.
void add_cannot_tell(error_line &line, const char *who, pid_t pid, const judgement &judged)
{
	const char *why = judged.rule->words.before;

	line.add("cannot tell whether ");
	line.add(who);
	line.add(pid);
	if (judged.rule->seen == seen_as::cannot_tell && judged.sig == 0) {
		line.add(" is our server: ");
		line.add(reason(judged.is.err));
		return;
	}
	line.add(" would survive ");
	line.add(signal_name(judged.sig));
	line.add(": ");
	line.add(why ? why : reason(judged.is.err));
}

} // namespace

seen_as disposition_of(const process_status &status, const thread_signals &threads, int sig,
		       bool reads)
{
	if (status.kernel_thread)
		return seen_as::kernel_thread;
	if (!status.has_signals)
		return seen_as::cannot_tell;
	if (has(status.caught, sig) && catches_nearly_all(status.caught))
		return seen_as::catches_all;
	if (has(status.caught, sig))
		return seen_as::takes;
	if (has(status.ignored, sig))
		return seen_as::ignores;
	if (has(threads.unblocked_awake, sig))
		return seen_as::dies;
	if (has(threads.unblocked_in_wait, sig))
		return seen_as::waits_unseen;
	return reads ? seen_as::reads : seen_as::blocks;
}

verdict signal_disposition(pid_t pid, int sig)
{
	process_status status;
	thread_signals threads = {};

	if (!read_status(pid, &status))
		return from_failure(failed_read(errno));
	if (!status.has_signals || status.kernel_thread)
		return {disposition_of(status, threads, sig, false), 0, 0};
	finding read = read_threads(pid, &threads);
	if (read.is != found::yes)
		return from_failure(read);
	// A signalfd takes only a signal that is blocked.
	finding reads = {found::no, 0};
	if (disposition_of(status, threads, sig, false) == seen_as::blocks)
		reads = has_signalfd_for(pid, sig);
	if (reads.is == found::gone || reads.is == found::cannot_tell)
		return from_failure(reads);
	return {disposition_of(status, threads, sig, reads.is == found::yes), 0, 0};
}

verdict settled_disposition(pid_t pid, int sig)
{
	verdict seen = signal_disposition(pid, sig);

	for (int look = 1; look < looks && (seen.seen == seen_as::dies ||
					    seen.seen == seen_as::blocks);
	     look++)
		seen = signal_disposition(pid, sig);
	return seen;
}

// Each thread's own pending signals and the whole group's.
finding is_pending(pid_t pid, int sig)
{
	thread_signals threads;
	finding read = read_threads(pid, &threads);

	if (read.is != found::yes)
		return read;
	return {has(threads.pending, sig) ? found::yes : found::no, 0};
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

judgement judge_sender(const t_process &sender, int sig, const own_mark &mark)
{
	finding ours = holds_own_mark(mark, sender.pid);

	if (ours.is == found::yes)
		return settled_on(sender, {seen_as::our_client, 0, 0}, sig);
	return settled_on(sender, settled_disposition(sender.pid, sig), sig);
}

judgement judge_target(const t_process &target, const mark_look &seen)
{
	const mark_rule &by_mark = mark_rule_of(seen.is);
	judgement judged = {{by_mark.seen, seen.err, seen.maker}, 0, &rule_of(by_mark.seen)};

	for (int sig : {SIGUSR1, SIGUSR2}) {
		if (!by_mark.by_signals)
			break;
		verdict look = settled_disposition(target.pid, sig);
		const verdict_rule &rule = rule_of(look.seen);
		if (rule.client != client_verdict::sends) {
			judged = {look, sig, &rule};
			break;
		}
	}
	if (has_exited(target))
		return {{seen_as::gone, 0, 0}, 0, &rule_of(seen_as::gone)};
	if (judged.rule->client == client_verdict::gone)
		return {{seen_as::cannot_tell, ENOENT, 0}, judged.sig, &rule_of(seen_as::cannot_tell)};
	return judged;
}

namespace {

// How each program says that it will not signal a process: its name, what
// it calls the process, and how its line ends, when it could not tell and
// when it could (null: as the row's client_end).
struct teller {
	const char *program;
	const char *who;
	const char *unknown_end;
	const char *known_end;
};

void say_not_signalled(const teller &says, pid_t pid, const judgement &judged)
{
	error_line line;

	line.add(says.program);
	if (judged.rule->client == client_verdict::cannot_tell) {
		add_cannot_tell(line, says.who, pid, judged);
		line.add(says.unknown_end);
	} else {
		add_words(line, says.who, pid, judged);
		line.add(says.known_end ? says.known_end : judged.rule->words.client_end);
	}
	line.write_out();
}

} // namespace

void say_refusal(pid_t pid, const judgement &judged)
{
	say_not_signalled({"client: ", "process ", "; nothing sent", nullptr}, pid, judged);
}

void say_dropped(pid_t pid, const judgement &judged)
{
	say_not_signalled({"server: ", "sender ", "; its bit dropped unanswered",
			   ": its bit dropped unanswered"},
			  pid, judged);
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
