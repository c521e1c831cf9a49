#ifndef VERDICT_H
#define VERDICT_H

#include <stddef.h>
#include <sys/types.h>

#include "proc_reader.h"
#include "process_handle.h"
#include "server_mark.h"

// Every verdict the programs give on a process from what /proc shows of
// it, in one place: the looks, which say how a process would take a user
// signal, and the rules, which say what each program makes of that.  The
// rules are the tables below, one row for each thing a look can find.

// ---- What a look finds ----------------------------------------------------

// What a user signal sent to a process would do to it, as /proc shows.
// A signal it neither catches nor blocks kills it, unless it ignores it;
// either way it is no server and no sender that waits for an answer.
enum class disposition {
	takes,		// caught, or waited for (sigtimedwait, a signalfd)
	blocks,		// blocked, and not waited for now: it dies of it if
			// it unblocks it without having taken it
	cannot_tell,	// what /proc would have to show could not be read
	dies,		// the default action: it would be killed
	catches_all,	// caught with nearly every other signal, to be re-raised
	ignores,
	kernel_thread,
	gone,
};

// A look's verdict; err, when it could not tell, says why (reason()).
struct verdict {
	disposition seen;
	int err;
};

// ---- The rules ------------------------------------------------------------

// The client's verdict on the process it is to send to.
enum class client_verdict {
	sends,		// a server, or a peer that may be one
	refuses,	// no server: it would die, or could never answer
	cannot_tell,	// refused too, with the look that failed
	gone,		// the process has exited: its own answer
};

// The server's verdict on a new sender, by how it takes SIGUSR1, the
// answer.  A sender on its way into its wait shows the signal unblocked,
// or blocked and not yet waited for; so does a process that merely got the
// PID of a sender that died, whose leftover bit it never sent, and that
// would die of the answer once it unblocks the signal: both are looked at
// again, and so is one that could not be judged for want of descriptors or
// memory.  One that catches nearly every signal is answered: it sent the
// bit, and a sender run under valgrind, which catches them all, looks just
// like that.
enum class server_verdict {
	answers,	// its bit is taken and answered
	looks_again,	// held in doubt, looked at again at the next ticks
	drops,		// its bit is dropped unanswered
};

// What the client says of a process it refuses: the process, then before,
// the signal's name and after; after null: the signal is not named.
struct refusal {
	const char *before;
	const char *after;
};

// One row for each disposition.  told: a sender that the server refuses
// is told so with one SIGUSR2 only when the look at SIGUSR2 (a wait in
// sigtimedwait not counted) shows this; our client then stops at once,
// where a sender that speaks only the plain protocol, and would die of
// it, waits out its bound.
struct disposition_rule {
	disposition seen;
	client_verdict client;
	server_verdict server;
	bool told;
	refusal words;		// client refuses
};

inline constexpr disposition_rule disposition_rules[] = {
	// seen                      client                       server                       told
	{disposition::takes,         client_verdict::sends,       server_verdict::answers,     true,  {}},
	{disposition::blocks,        client_verdict::sends,       server_verdict::looks_again, false, {}},
	{disposition::cannot_tell,   client_verdict::cannot_tell, server_verdict::looks_again, false, {}},
	{disposition::dies,          client_verdict::refuses,     server_verdict::looks_again, false,
	 {" would be killed by ", ": not a server"}},
	{disposition::catches_all,   client_verdict::refuses,     server_verdict::answers,     false,
	 {" catches ", " with nearly every other signal, as a shell does: not a server"}},
	{disposition::ignores,       client_verdict::refuses,     server_verdict::drops,       false,
	 {" ignores ", ": not a server"}},
	{disposition::kernel_thread, client_verdict::refuses,     server_verdict::drops,       false,
	 {" is a kernel thread: not a server", nullptr}},
	{disposition::gone,          client_verdict::gone,        server_verdict::drops,       false, {}},
};

// The row of rows whose key is value; null when none is.
template <class Row, size_t n, class Key>
constexpr const Row *row_of(const Row (&rows)[n], Key Row::*key, Key value)
{
	for (const Row &row : rows)
		if (row.*key == value)
			return &row;
	return nullptr;
}

// The row of seen; a value of no row is taken for one that cannot tell.
constexpr const disposition_rule &rule_of(disposition seen)
{
	const disposition_rule *rule = row_of(disposition_rules, &disposition_rule::seen, seen);

	return rule ? *rule : rule_of(disposition::cannot_tell);
}

// The client's verdict by the mark (server_mark.h): its own rows come
// first, and a mark that asks for it is followed by the dispositions of
// both user signals, the first that does not send deciding.  A process
// that holds the mark of a server it did not make (a waiting client does)
// is refused as that, unless its dispositions refuse it first.
struct mark_rule {
	mark is;
	bool by_signals;	// its dispositions are looked at
	client_verdict client;	// unless they decide
};

inline constexpr mark_rule mark_rules[] = {
	// is               by_signals  client
	{mark::made,        false,      client_verdict::sends},
	{mark::held,        true,       client_verdict::refuses},
	{mark::none,        true,       client_verdict::sends},
	{mark::gone,        false,      client_verdict::gone},
	{mark::cannot_tell, false,      client_verdict::cannot_tell},
};

constexpr const mark_rule &rule_of(mark is)
{
	const mark_rule *rule = row_of(mark_rules, &mark_rule::is, is);

	return rule ? *rule : rule_of(mark::cannot_tell);
}

// The server's verdict on a new sender is rule_of(judge_sender(sender)
// .seen).server: how it takes SIGUSR1, settled, and gone when the process
// followed has exited since, for the look would then be about whoever
// has got its PID.  Whether a sender it refuses is told so:
// is_told_of_refusal.
verdict judge_sender(const t_process &sender);
bool is_told_of_refusal(pid_t pid);

// ---- The client's verdict on its target -----------------------------------

struct target_verdict {
	client_verdict is;
	const disposition_rule *rule;	// by a disposition: its row; null: by the mark
	int sig;			// the signal that disposition is of
	pid_t maker;			// refused as holding that server's mark
	int err;			// cannot_tell: why, as reason() says it
};

// Whether the client may send to target, which it followed before it
// looked for its mark (seen): the rows above, then whether target is
// still there, for a verdict about a process gone is about whoever got
// its PID since.  /proc showing target gone while its pidfd does not is
// a look that could not tell.
target_verdict judge_target(const t_process &target, const mark_look &seen);
// The one line that says why the client refuses: "PROGRAM: process 42
// would be killed by SIGUSR1: not a server", "PROGRAM: cannot tell
// whether process 42 is our server: REASON; nothing sent"...
void say_refusal(const char *program, pid_t pid, const target_verdict &judged);

// ---- The looks ------------------------------------------------------------

// How a process that /proc shows as status would take sig; waiting says
// that it waits for it (asleep in sigtimedwait with sig in the set it
// waits for, or holding a signalfd for it).  A pure function of what
// /proc said.
disposition disposition_of(const process_status &status, int sig, bool waiting);

// One look at pid.  A signalfd for sig counts as taking it; unless
// wait_counts is false, so does a wait in sigtimedwait for it.  A wait
// shows every signal it waits for as unblocked, and /proc does not say
// which they are: the set is read from the process's memory, where its
// system call (/proc/PID/syscall) points, as only the user who may trace
// the process can.  Every file the verdict needs must be read, or it
// cannot tell.
verdict signal_disposition(pid_t pid, int sig, bool wait_counts = true);
// Looks again while a look says that it would die: a process on its way
// into or out of its wait shows the signal unblocked but not yet the wait.
verdict settled_disposition(pid_t pid, int sig);

// Whether sig waits at pid, sent to it and not yet taken.
finding is_pending(pid_t pid, int sig);
// Whether a server that takes its bits with sigtimedwait has done with
// every bit sent to it: none pending, then asleep in its wait.  In that
// order: asleep after a look that found nothing pending, it has acted on,
// and answered, every bit it took before.
finding is_at_rest(pid_t pid);
// Whether the server has taken every bit sent to it so far: our server
// (ours) once it is at rest, a peer once no bit of first_sig, the kind of
// the client's first, is pending there.
finding has_taken_all(pid_t pid, bool ours, int first_sig);

// Whether a state letter of /proc/PID/stat is a stop: by a signal (T) or
// by a tracer (t).
inline bool is_stopped_state(char state)
{
	return state == 'T' || state == 't';
}

// Whether /proc shows pid stopped; false when it cannot be read.
bool is_stopped(pid_t pid);

// ---- The line's verdict on the holder ahead -------------------------------

// Whether a process is held up by itself, from what /proc shows: stopped,
// or asleep (state S or D) writing (to a full pipe, a terminal held with
// Ctrl-S), where a client that waits for its server sleeps in
// sigtimedwait.  The system call it sleeps in (call, -1: unknown) is the
// sure sign; its file may be closed to us, and then the kernel function
// it sleeps in (wchan, null: unknown) says as much.
bool is_stuck(char state, long call, const char *wchan);
// The look for it.  What cannot be read is not stuck: nobody is passed on
// a guess.
bool is_stuck_on_its_own(pid_t pid);

// ---- Who may signal whom --------------------------------------------------

// Whether the kernel lets a process running as the user IDs from (real,
// effective, saved, file system) signal one running as to: from's real
// or effective ID must be to's real or saved one, unless from runs as
// root.  A capability or a user namespace may still allow it: a no is
// only a likely reason.
bool may_signal(const uid_t from[4], const uid_t to[4]);
// Whether pid may signal this process, by the IDs /proc gives it.
finding may_signal_us(pid_t pid);

#endif
