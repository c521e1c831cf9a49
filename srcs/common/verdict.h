#ifndef VERDICT_H
#define VERDICT_H

#include <stddef.h>
#include <sys/types.h>

#include "proc_reader.h"
#include "process_handle.h"
#include "server_mark.h"

// Whether a process may be sent a user signal, in one place, for both
// programs: the client asks it of its target, the server of a sender
// before it answers it or tells it of a refusal.  A look finds what /proc
// shows of the process (its marks, then how its threads take the signal);
// the one table below says what each program makes of that.  Only what the
// kernel states plainly is looked at: the status of the process and of
// every thread, the descriptor links and a signalfd's fdinfo, the wchan of
// a sleeping thread, a pidfd.  Nothing of the process's memory is read, and
// no look can be held up by the process looked at.

// ---- What a look finds ----------------------------------------------------

enum class seen_as {
	our_server,	// the mark it made itself (server_mark.h)
	our_client,	// the server's own mark, held by the sender: our client
	a_client,	// a client's mark: one of our clients, no server
	holds_mark,	// the mark of a live server it did not make, as a
			// waiting client of that server holds it
	takes,		// a handler that is not a catch-all
	reads,		// blocked in every thread and read from a signalfd
	waits_unseen,	// blocked in every thread, and a thread asleep in
			// sigwait: /proc does not say for which signals
	blocks,		// blocked in every thread and waited for nowhere:
			// pending until it unblocks it, and then deadly
	cannot_tell,	// what /proc would have to show could not be read
	dies,		// the default action, in some thread: it would be killed
	catches_all,	// caught with nearly every other signal, to be re-raised
	ignores,
	kernel_thread,
	gone,
};

// A look's verdict; err, when it could not tell, says why (reason());
// maker, for holds_mark, whose mark it is.
struct verdict {
	seen_as seen;
	int err;
	pid_t maker;
};

// ---- The table -------------------------------------------------------------

enum class client_verdict {
	sends,		// our server, or a peer that takes both signals
	refuses,	// no server: it would die, or could never answer
	cannot_tell,	// refused too, with why it could not tell
	gone,		// the process has exited: its own answer
};

// What the server does with a new sender's bit, by how the sender would
// take SIGUSR1, the answer.  A sender on its way into its wait shows the
// signal unblocked, or blocked and not yet waited for; it is looked at
// again at the next ticks, and dropped, said in one line, if it still
// does not show that it takes the answer.
enum class server_verdict {
	answers,	// its bit is taken and answered
	looks_again,	// held in doubt, looked at again at the next ticks
	drops,		// its bit is dropped unanswered, said in one line
};

// What stands between the words before and after.
enum class middle { none, signal, maker };

// The words of a refusal: "process 42" (the client) or "sender 42" (the
// server), before, the middle, after; then the client's end.  A row that
// cannot tell says instead "cannot tell whether process 42 would survive
// SIGUSR1: " and before, or the look's reason where before is null.
struct refusal_words {
	const char *before;
	middle between;
	const char *after;
	const char *client_end;
};

// told: a sender that the server refuses is told so with one SIGUSR2
// only where the verdict on SIGUSR2 says so; our client then stops at
// once, where a sender that speaks only the plain protocol, and would die
// of it, waits out its bound.
struct verdict_rule {
	seen_as seen;
	client_verdict client;
	server_verdict server;
	bool told;
	refusal_words words;
};

inline constexpr const char *not_a_server = ": not a server";

inline constexpr verdict_rule verdict_rules[] = {
	// seen                  client                       server                       told
	{seen_as::our_server,    client_verdict::sends,       server_verdict::answers,     true,  {}},
	{seen_as::our_client,    client_verdict::refuses,     server_verdict::answers,     true,
	 {" is a client", middle::none, "", ", not a server"}},
	{seen_as::a_client,      client_verdict::refuses,     server_verdict::answers,     true,
	 {" is a client", middle::none, "", ", not a server"}},
	{seen_as::holds_mark,    client_verdict::refuses,     server_verdict::answers,     true,
	 {" holds the mark of server ", middle::maker, ", as its waiting clients do", not_a_server}},
	{seen_as::takes,         client_verdict::sends,       server_verdict::answers,     true,  {}},
	{seen_as::reads,         client_verdict::sends,       server_verdict::answers,     true,  {}},
	{seen_as::waits_unseen,  client_verdict::cannot_tell, server_verdict::looks_again, false,
	 {"it blocks the signal and sleeps in sigwait, for signals /proc does not name "
	  "(a peer is known by a handler or a signalfd for both signals)", middle::none, "", ""}},
	{seen_as::blocks,        client_verdict::cannot_tell, server_verdict::looks_again, false,
	 {"it blocks the signal in every thread and waits for it nowhere", middle::none, "", ""}},
	{seen_as::cannot_tell,   client_verdict::cannot_tell, server_verdict::looks_again, false, {}},
	{seen_as::dies,          client_verdict::refuses,     server_verdict::looks_again, false,
	 {" would be killed by ", middle::signal, "", not_a_server}},
	{seen_as::catches_all,   client_verdict::refuses,     server_verdict::drops,       false,
	 {" catches ", middle::signal, " with nearly every other signal, as a shell does",
	  not_a_server}},
	{seen_as::ignores,       client_verdict::refuses,     server_verdict::drops,       false,
	 {" ignores ", middle::signal, "", not_a_server}},
	{seen_as::kernel_thread, client_verdict::refuses,     server_verdict::drops,       false,
	 {" is a kernel thread", middle::none, "", not_a_server}},
	{seen_as::gone,          client_verdict::gone,        server_verdict::drops,       false, {}},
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
constexpr const verdict_rule &rule_of(seen_as seen)
{
	const verdict_rule *rule = row_of(verdict_rules, &verdict_rule::seen, seen);

	return rule ? *rule : rule_of(seen_as::cannot_tell);
}

// ---- The verdicts ------------------------------------------------------------

// A verdict and what it was about: the signal, and the row.
struct judgement {
	verdict is;
	int sig;
	const verdict_rule *rule;
};

// The client's verdict on the process it is to send to, which it followed
// before it looked for its marks (seen): a client's mark or a mark of
// another server refuses it, the mark it made sends to it, and any other
// process is judged by how it takes SIGUSR1, then SIGUSR2, the first that
// does not send deciding.  Then whether target is still there, for a
// verdict about a process gone is about whoever got its PID since; /proc
// showing target gone while its pidfd does not is a look that could not
// tell.
judgement judge_target(const t_process &target, const mark_look &seen);
// The server's verdict on a sender, before it answers it (SIGUSR1) or
// tells it of a refusal (SIGUSR2): our client by the server's own mark,
// any other by how it takes sig; gone when the process followed has
// exited since.
judgement judge_sender(const t_process &sender, int sig, const own_mark &mark);

// The one line each program says of a process it will not signal:
// "client: process 42 would be killed by SIGUSR1: not a server", "client:
// cannot tell whether process 42 would survive SIGUSR1: REASON; nothing
// sent"; "server: sender 42 catches SIGUSR1 with nearly every other
// signal, as a shell does: its bit dropped unanswered".
void say_refusal(pid_t pid, const judgement &judged);
void say_dropped(pid_t pid, const judgement &judged);

// ---- The looks ------------------------------------------------------------

// How a process whose status and threads /proc shows as these would take
// sig; reads: it holds a signalfd for sig.  A pure function of what /proc
// said.
seen_as disposition_of(const process_status &status, const thread_signals &threads, int sig,
		       bool reads);

// One look at how pid takes sig.  Every file the verdict needs must be
// read, or it cannot tell.
verdict signal_disposition(pid_t pid, int sig);
// Looks again while a look says that it would die or blocks it: a process
// on its way into its wait, or setting up its handlers, shows the signal
// unblocked or not yet taken.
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
