#include "notices.h"

#include "client_exit.h"
#include "command_line.h"
#include "monotonic.h"
#include "protocol.h"
#include "verdict.h"

namespace {

const char delays_variable[] = "VX_NOTICE_DELAYS_MS";

// The whole number of text[0, length); 0 when it is none.
int whole_number_of(const char *text, size_t length)
{
	char copy[16];

	if (length >= sizeof copy)
		return 0;
	for (size_t i = 0; i < length; i++)
		copy[i] = text[i];
	copy[length] = '\0';
	return whole_number(copy);
}

bool is_due(const struct timespec &since, int after_ms, const struct timespec &now)
{
	return has_passed(milliseconds_after(since, after_ms), now);
}

} // namespace

bool take_notice_delays(t_notices &said, const char *setting)
{
	said.waiting_after_ms = waiting_notice_seconds * 1000;
	said.slow_after_ms = slow_answer_seconds * 1000;
	if (!setting)
		return true;
	size_t comma = 0;
	while (setting[comma] && setting[comma] != ',')
		comma++;
	int waiting = whole_number_of(setting, comma);
	int slow = setting[comma] ? whole_number(setting + comma + 1) : 0;
	if (!waiting || !slow) {
		print_error("client", delays_variable, " wants two whole numbers of milliseconds, "
			    "as \"1000,5000\", not \"", setting, "\"");
		return false;
	}
	said.waiting_after_ms = waiting;
	said.slow_after_ms = slow;
	return true;
}

int look_every_ms(const t_notices &said)
{
	int every = 1000;

	every = said.waiting_after_ms < every ? said.waiting_after_ms : every;
	return said.slow_after_ms < every ? said.slow_after_ms : every;
}

spoken_delay spoken(int ms)
{
	if (ms % 1000 == 0)
		return {ms / 1000, seconds(ms / 1000)};
	return {ms, ms == 1 ? " millisecond" : " milliseconds"};
}

// Counted only when due, since a count costs more than a look.
void note_waiting(t_client &c, const struct timespec &now, const t_turnstile *line)
{
	if (c.said.said_waiting || !is_due(c.said.waiting_from, c.said.waiting_after_ms, now))
		return;
	long ahead = line ? places_ahead(*line) : -1;
	if (ahead > 0)
		notice(c, "waiting for server ", c.server.pid, ": ", ahead, " ahead in line");
	else
		notice(c, "waiting for server ", c.server.pid);
	c.said.said_waiting = true;
}

// The user can tell a stopped server from a slow reader.
void note_slow(t_client &c, const struct timespec &since, const struct timespec &now, bool first)
{
	if (c.said.said_slow || !is_due(since, c.said.slow_after_ms, now))
		return;
	pid_t pid = c.server.pid;
	bool stopped = is_stopped(pid);
	if (first && !stopped)
		return;
	spoken_delay slow = spoken(c.said.slow_after_ms);
	notice(c, "server ", pid, " has not answered for ", slow.count, slow.unit,
	       stopped ? ": it is stopped" : "");
	c.said.said_slow = true;
}

// Such a server hears the bit and can say nothing back.  Only a look that
// tells so is said.
void note_other_user(t_client &c)
{
	if (c.said.said_other_user || may_signal_us(c.server.pid).is != found::no)
		return;
	notice(c, "server ", c.server.pid,
	       " runs as another user and may not be allowed to answer this client");
	c.said.said_other_user = true;
}

void note_line_place(const t_client &c, const line_place &place)
{
	if (place.refusals && !place.usual_missing)
		notice(c, "cannot keep the line in ", place.refused[0].dir, " (", place.refused[0].why,
		       "): keeping it in ", place.used);
}
