#include "carry_out.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include "error_line.h"
#include "kernel_facts.h"
#include "server_mark.h"
#include "server_output.h"
#include "turns.h"

namespace {

const char *characters(long n)
{
	return n == 1 ? " character" : " characters";
}

// The one line of standard error for what the rules say.
void say_line(const line &text)
{
	bool cut = *text.why != '\0';

	switch (text.what) {
	case says::cut:
		print_error("server", "message from ", text.pid, " cut after ", text.characters,
			    characters(text.characters), ": ", text.why, text.err ? ": " : "",
			    text.err ? strerror(text.err) : "", text.refused ? "; sender refused" : "");
		break;
	case says::ended:
		print_error("server", "message from ", text.pid, ": ", text.characters,
			    characters(text.characters), cut ? ", cut: " : ", whole", text.why,
			    text.err ? ": " : "", text.err ? strerror(text.err) : "",
			    text.refused ? "; sender refused" : "");
		break;
	case says::two_bits:
		print_error("server", "sender ", text.pid, " refused: two bits pending from its PID");
		break;
	case says::cannot_follow:
		print_error("server", "cannot follow sender ", text.pid, ": ", strerror(text.err));
		break;
	case says::no_pidfds:
		print_error("server", "no pidfds here: senders are followed by their PIDs");
		break;
	case says::dropped:
		say_dropped(text.pid, text.judged);
		break;
	case says::unknown_client:
		print_error("server", "cannot tell whether sender ", text.pid,
			    " is our client, whose text comes escaped: ", reason(text.err),
			    "; sender refused");
		break;
	}
}

// The PIDs whose bits the server holds (held_pids), for clients to read in
// the server's mark before their first bit: carried out once an event has
// been decided, before the loop sleeps again.
void publish_held_pids(t_message &m)
{
	static_assert(waiting_room + doubt_room <= held_room, "the mark holds every sender held");
	pid_t pids[held_room];

	publish_held(m.loop.mark, pids, held_pids(m, pids, held_room));
}

// The bits that came while a write held the server up, at most room of
// them.  Standard signals do not queue: there is one of each kind at most.
outcome take_pending_bits(const t_loop &loop)
{
	outcome got = {0, 0, {}};
	struct timespec none = {0, 0};
	siginfo_t info;

	for (int sig; got.count < outcome::room && (sig = sigtimedwait(&loop.user_signals, &info, &none)) > 0;)
		if (is_bit(info, loop.self))
			got.bits[got.count++] = {info.si_pid, sig == SIGUSR1};
	return got;
}

int failure(bool done)
{
	return done ? 0 : errno;
}

} // namespace

outcome kernel_carrier::carry_out(const decision &d)
{
	t_process sender = d.sender;

	switch (d.what) {
	case act::answer:
		return {failure(send_signal(sender, SIGUSR1)), 0, {}};
	case act::write:
		return {put_character(m_.output, static_cast<char>(d.value)), 0, {}};
	case act::take_pending:
		return take_pending_bits(m_.loop);
	case act::end_cut_record:
		end_cut_record(m_.output, d.value);
		break;
	case act::say:
		say_line(d.said);
		break;
	case act::refuse:
		if (d.value)
			send_signal(sender, SIGUSR2);
		break;
	case act::release:
		release(sender);
		break;
	case act::follow_cpu:
		m_.loop.follower.follow(sender.pid);
		break;
	case act::close:
		m_.loop.follower.leave();
		break;
	case act::publish_held:
		publish_held_pids(m_);
		break;
	case act::again:
	case act::later:
		break;
	}
	return {0, 0, {}};
}
