#include <climits>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <sys/time.h>
#include <unistd.h>

#include "answer_wait.h"
#include "client.h"
#include "command_line.h"
#include "cpu_keeper.h"
#include "empty_handler.h"
#include "error_line.h"
#include "libvx.h"
#include "line_place.h"
#include "monotonic.h"
#include "protocol.h"
#include "server_mark.h"
#include "turnstile.h"
#include "usage.h"
#include "user_signals.h"
#include "verdict.h"
#include "wake_timer.h"
#include "whole_file.h"
#include "wire_escape.h"

enum exit_status {
	exit_delivered = 0,	// every bit was taken into this client's own message
	exit_lost = 1,		// a signal could not be sent or was not answered
	exit_refused = 2,	// bad command line; nothing was sent
};

// One line on standard error, "client: " and the pieces; returns status.
template <class... Pieces>
static int fail(int status, const Pieces &...pieces)
{
	print_error("client", pieces...);
	return status;
}

// Asked for with -h or --help, the usage is an answer, not a refusal.
constexpr int exit_answered = 0;

// The program as it was invoked, ./client in the build tree and
// vx-client once installed: the usage and version lines name it so.
const char *program = "client";
const char usage_operands[] = " [server pid] [message]";

// " second" or " seconds", after a count of them.
static const char *seconds(long n)
{
	return n == 1 ? " second" : " seconds";
}

namespace {

t_client client;

// The client's own lines, as its trace, go through the formatter.
int usage(int status)
{
	vx_printf("usage: %s%s\n", program, usage_operands);
	return status;
}

const char options_help[] =
	"  -q          send without writing the trace\n"
	"  -s          say no notices (waiting, slow answers, the line's place): errors only\n"
	"  -w SECONDS  wait at most SECONDS for the turn and for each answer (default 60)\n"
	"  -f FILE     send the contents of FILE, or of standard input for -\n"
	"  --          end the options: the PID comes next\n"
	"  -h, --help  show this help\n"
	"  --version   show the version\n"
	"Our server takes any bytes but zero (UTF-8 included, escaped on the wire);\n"
	"a peer server takes 7-bit ASCII only.\n";

// The usage line, the synopsis with -f, and a line for each option.
void help(void)
{
	vx_printf("usage: %s%s\n       %s [-q] [-s] [-w SECONDS] -f FILE [server pid]\n%s",
		  program, usage_operands, program, options_help);
}

void init_client(int pid, char *msg, size_t length)
{
	client.bit = 0;
	client.length = length;
	client.server.pid = pid;
	client.server.pidfd = -1;
	client.text = msg;
}

// The faces of a bit index: the character it belongs to and the mask
// that picks it out, most significant first.  The terminator's seven bits
// all stand on the zero character with one mask: 64, or 128 in an empty
// message, whose walk never reaches a first character's first bit.
struct position {
	size_t character;
	int mask;
};

position position_of(size_t bit)
{
	size_t character = bit / bits_per_char;

	if (character < client.length)
		return {character, first_mask >> (bit % bits_per_char)};
	return {client.length, client.length ? first_mask : first_mask << 1};
}

// Every bit of the text and of its terminator.
size_t bits_to_send(void)
{
	return bits_per_char * (client.length + 1);
}

// SIGUSR1 carries a 1, SIGUSR2 a 0.
int signal_of(const position &at)
{
	return (client.text[at.character] & at.mask) ? SIGUSR1 : SIGUSR2;
}

// Through the server's pidfd, so that a bit can never reach a process
// that got its PID after the server exited.
bool send_bit(const position &at)
{
	return send_signal(client.server, signal_of(at));
}

// The mask in binary and decimal, the character's index and the rest of
// the message from that character on.
void trace(const position &at)
{
	if (client.quiet)
		return;
	vx_putnbrbase(at.mask, "01");
	vx_printf(" (%i) - [%i] %s\n", at.mask, static_cast<int>(at.character),
		  client.text + at.character);
}

} // namespace

struct free_deleter {
	void operator()(char *p) const { free(p); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

// The message kept in path, or on standard input for "-".  A message from
// a file is not bound by the kernel's limit on an argument's length.
static owned_text read_message(const char *path, size_t &length)
{
	bool from_input = !vx_strcmp(path, "-");
	int fd = from_input ? 0 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);

	if (fd < 0)
		return nullptr;
	owned_text text(read_whole(fd, &length));
	int err = errno;
	if (!from_input)
		close(fd);
	errno = err;
	return text;
}

// The wire carries seven bits a character: a higher byte would arrive
// changed at a peer server, which knows no escapes.
static const char *first_non_ascii(const char *s)
{
	while (*s && static_cast<unsigned char>(*s) < 0x80)
		s++;
	return *s ? s : nullptr;
}

// The message as our server takes it: each byte the seven bits cannot
// carry, and the escape's own lead, as an escape (wire_escape.h).  Text
// that needs none is sent as it is, bit for bit and trace for trace.
static int escape_for_our_server(owned_text &owner)
{
	size_t size = escaped_size(client.text, client.length);

	// Every escape takes more characters than the byte it carries.
	if (size == client.length)
		return 0;
	owned_text wire(static_cast<char *>(malloc(size + 1)));
	if (!wire)
		return fail(exit_lost, "cannot escape the message: ", strerror(ENOMEM),
			    "; nothing sent");
	char *at = wire.get();
	for (size_t i = 0; i < client.length; i++)
		at += escape_byte(static_cast<unsigned char>(client.text[i]), at);
	*at = '\0';
	client.text = wire.get();
	client.length = size;
	owner = std::move(wire);
	return 0;
}

// What the server takes: our server any byte but zero, escaped; a peer
// seven bits a character.  Nothing has been sent when this refuses.
static int fit_to_server(const mark_look &seen, owned_text &owner)
{
	if (seen.is == mark::made)
		return escape_for_our_server(owner);
	if (const char *bad = first_non_ascii(client.text))
		return fail(exit_refused, "message byte at offset ",
			    static_cast<long>(bad - client.text),
			    " is not 7-bit ASCII, which a peer server cannot take");
	return 0;
}

// What the client has said while it waits: each notice is given once.
struct notices {
	struct timespec waiting_from;	// when it began to wait for its turn
	bool said_waiting;
	bool said_slow;
	bool said_other_user;
};

static notices said;

// A notice is said unless -s silences them; errors are said always.
template <class... Pieces>
static void notice(const Pieces &...pieces)
{
	if (!client.silent)
		print_error("client", pieces...);
}

// Says once, after a second of waiting for its turn or its first answer,
// that it waits, and how many are ahead of it in line, if it stands in
// one: counted only then, since a count costs more than a look.
static void note_waiting(const struct timespec &now, const t_turnstile *line = nullptr)
{
	if (said.said_waiting ||
	    !has_passed(seconds_after(said.waiting_from, waiting_notice_seconds), now))
		return;
	long ahead = line ? places_ahead(*line) : -1;
	if (ahead > 0)
		notice("waiting for server ", client.server.pid, ": ", ahead, " ahead in line");
	else
		notice("waiting for server ", client.server.pid);
	said.said_waiting = true;
}

// Says once that an answer is late, and whether the server is stopped:
// the user can tell a stopped server from a slow reader.  The first answer
// may wait for other senders' messages, as said already: it is late only
// when the server is stopped.
static void note_slow(const struct timespec &since, const struct timespec &now, bool first)
{
	if (said.said_slow || !has_passed(seconds_after(since, slow_answer_seconds), now))
		return;
	pid_t pid = client.server.pid;
	bool stopped = is_stopped(pid);
	if (first && !stopped)
		return;
	notice("server ", pid, " has not answered for ", slow_answer_seconds,
	       seconds(slow_answer_seconds), stopped ? ": it is stopped" : "");
	said.said_slow = true;
}

// Says once, when the first answer is late, that a server run by another
// user may not be allowed to answer at all: it then hears the bit and
// can say nothing back.  Only a look that tells so is said.
static void note_other_user(void)
{
	if (said.said_other_user || may_signal_us(client.server.pid).is != found::no)
		return;
	notice("server ", client.server.pid,
	       " runs as another user and may not be allowed to answer this client");
	said.said_other_user = true;
}

// What the wait for an answer takes: the server's words, and the wake
// timer's ticks when it could be started.
struct answer_signals {
	sigset_t set;
	bool ticked;
};

// Once the turn has come: the turn's own ticker is done with by then.
static answer_signals start_answer_wait(const sigset_t *words)
{
	answer_signals waited = {*words, false};

	waited.ticked = take_wake_signal(&waited.set) && set_wake_timer(true);
	return waited;
}

// Waits for the server's answer, giving the notices that are due at each
// look: for the first until the turn's deadline, for every other bound
// seconds from now.  One clock read a bit serves both.
static heard wait_for_server(const answer_signals &waited, const struct timespec &turn_deadline,
			     bool first)
{
	struct timespec sent = monotonic_now();
	struct timespec deadline = first ? turn_deadline : seconds_after(sent, client.wait_seconds);
	auto notices = [&](const struct timespec &now) {
		if (first) {
			note_waiting(now);
			note_other_user();
		}
		note_slow(sent, now, first);
	};

	return wait_answer(&waited.set, waited.ticked, client.server, sent, deadline, notices);
}

// A timer that cuts a blocked lock wait short once a second, so that the
// client can look at its server and the line.  It repeats: a tick that
// comes just before the wait begins is followed by another.
static bool set_ticker(bool on)
{
	struct itimerval every = {{on ? 1 : 0, 0}, {on ? 1 : 0, 0}};
	struct sigaction action = {};

	action.sa_handler = on ? empty_handler<int> : SIG_IGN;
	sigemptyset(&action.sa_mask);
	return sigaction(SIGALRM, &action, nullptr) == 0 &&
	       setitimer(ITIMER_REAL, &every, nullptr) == 0;
}

enum class turn_end { mine, gone, late, no_line };

// Says why the line is not kept where it usually is, and where it is
// instead.
static void note_line_place(const line_place &place)
{
	if (place.refusals && !place.usual_missing)
		notice("cannot keep the line in ", place.refused[0].dir, " (", place.refused[0].why,
		       "): keeping it in ", place.used);
}

// Without a line, clients that start together would mix their bits at
// the server: the client sends nothing, and says where it looked, why
// each place would not do, and what the user can do about it.
static void refuse_without_line(const line_place &place)
{
	error_line line;

	line.add("client: cannot keep the line for server ");
	line.add(client.server.pid);
	for (int i = 0; i < place.refusals; i++) {
		line.add(i ? " or in " : " in ");
		line.add(place.refused[i].dir);
		line.add(" (");
		line.add(place.refused[i].why);
		line.add(")");
	}
	line.add("; nothing sent");
	if (!place.in_mark) {
		line.add(": set VX_TURNSTILE_DIR to a directory of your own with mode 0700");
		if (*place.cache) {
			line.add(", or make ");
			line.add(place.cache);
			line.add(" writable");
		}
	}
	line.write_out();
}

// Waits in line until this client's turn, the server's exit or the
// deadline, looking at the one ahead at each tick.
static turn_end wait_in_line(t_turnstile &line, const struct timespec &deadline, int stuck_bound,
			     bool &waited)
{
	turn got;

	while ((got = wait_for_turn(line)) == turn::not_yet) {
		waited = true;
		struct timespec now = monotonic_now();
		if (has_exited(client.server))
			return turn_end::gone;
		if (has_passed(deadline, now))
			return turn_end::late;
		note_waiting(now, &line);
		look_ahead(line, now, stuck_bound);
	}
	if (got == turn::mine)
		return turn_end::mine;
	fail(exit_lost, "cannot keep the line for server ", client.server.pid, ": ",
	     strerror(errno), "; nothing sent");
	return turn_end::no_line;
}

// Waits for the clients ahead in line for the same server, for as long
// as the bound allows.  A client that cannot keep the line, or time its
// wait in it, says why and sends nothing: no_line.
static turn_end take_turn(const struct timespec &deadline, int stuck_bound, bool &waited)
{
	waited = false;
	if (!set_ticker(true)) {
		fail(exit_lost, "cannot time the wait for the turn: ", strerror(errno), "; nothing sent");
		return turn_end::no_line;
	}
	line_place place;
	t_turnstile line = open_line(client.server.pid, place);
	turn_end end = turn_end::no_line;
	if (line.fd < 0 && has_exited(client.server)) {
		end = turn_end::gone;	// its mark went with it
	} else if (line.fd < 0) {
		refuse_without_line(place);
	} else {
		note_line_place(place);
		end = wait_in_line(line, deadline, stuck_bound, waited);
	}
	set_ticker(false);
	// The lock file stays open: the client's place is held until it exits.
	return end;
}

// A holder stuck on its own side is passed once the server would close its
// message: after our server's own silence bound, which its mark says, and
// after the usual one at a peer.
static int stuck_bound(const mark_look &seen)
{
	return seen.is == mark::made && seen.silence_seconds > 0 ? seen.silence_seconds
								 : silence_seconds;
}

// However far the client has come, a server that exits while it waits
// ends it alike.
static int server_gone(void)
{
	return fail(exit_lost, "server ", client.server.pid, " has exited");
}

// The refusal of a look that could not tell: nothing has been sent.
template <class... Question>
static int cannot_tell(int err, const Question &...question)
{
	return fail(exit_refused, "cannot tell whether ", question..., ": ", reason(err),
		    "; nothing sent");
}

// A process that the user signals would kill, or that ignores them, is no
// server: one mistyped digit must not kill the user's shell.  Our own
// server is known by the mark it made, another client by its own; any
// other process is judged by how /proc shows it takes the signals
// (verdict.h).  The server was followed before it was looked at, and the
// verdict holds only if it is still there.  Nothing has been sent when
// this refuses.
static int refuse_non_server(const t_process &server, const mark_look &seen)
{
	judgement judged = judge_target(server, seen);

	switch (judged.rule->client) {
	case client_verdict::sends:
		return 0;
	case client_verdict::gone:
		return server_gone();
	case client_verdict::refuses:
	case client_verdict::cannot_tell:
		break;
	}
	say_refusal(server.pid, judged);
	return exit_refused;
}

// Before the first bit the way must be clear.  A sender killed ahead of
// this client may have left a bit pending at the server, which would
// swallow one of its kind; and if that sender's PID is now this client's,
// the server takes the leftover in this client's name.  So the client
// waits until the server has taken what was left, and, when it is ours,
// until it has done with it: then every answer it owes has been sent, and
// every bit it holds unanswered is in its mark.  A leftover's sender died
// before this client got its PID, so none can come after that.  A bit
// held there in this client's name, or a word from the server pending
// here, means that a bit this client never sent went in its name: it
// stops rather than send into a message not its own.  Strays are dropped.
static int clear_the_way(const sigset_t *words, const mark_look &seen,
			 const struct timespec &deadline)
{
	bool ours = seen.is == mark::made;
	pid_t pid = client.server.pid;
	long pause_ns = 1000000;

	for (;;) {
		finding taken = has_taken_all(pid, ours, signal_of(position_of(0)));
		if (taken.is == found::yes)
			break;
		if (taken.is == found::gone || has_exited(client.server))
			return server_gone();
		if (taken.is == found::cannot_tell)
			return cannot_tell(taken.err, "server ", pid, " has taken every bit sent to it");
		struct timespec now = monotonic_now();
		if (has_passed(deadline, now))
			return fail(exit_lost, "no turn at server ", pid, " within ",
				    client.wait_seconds, seconds(client.wait_seconds),
				    is_stopped(pid) ? ": it is stopped" : "");
		note_waiting(now);
		note_slow(said.waiting_from, now, true);
		struct timespec pause = {0, pause_ns};
		nanosleep(&pause, nullptr);
		// A stopped server is looked at ten times a second, not a thousand.
		pause_ns = pause_ns < 100000000 ? pause_ns * 2 : pause_ns;
	}
	finding held = ours ? holds_bit_for(seen.fd, getpid()) : finding{found::no, 0};
	if (has_exited(client.server))
		return server_gone();
	if (held.is == found::cannot_tell)
		return cannot_tell(held.err, "server ", pid, " holds a bit in this client's name");
	if (held.is == found::yes)
		return fail(exit_lost, "server ", pid, " holds a bit in this client's name (a "
			    "leftover of an earlier process with its PID); nothing of the message "
			    "was sent");
	if (take_pending(words, pid) != heard::nothing)
		return fail(exit_lost, "server ", pid, " took a bit in this client's name before "
			    "it sent one (a leftover of an earlier process with its PID); nothing "
			    "of the message was sent");
	return 0;
}

// Takes its turn, then sends every bit of the text and of its terminator,
// each one after the answer to the one before, and waits for the last
// answer.  The turn and the first answer share one bound: the first answer
// may have to wait for a sender that is not one of ours.
static int transmit(const sigset_t *words)
{
	int bound = client.wait_seconds;

	said.waiting_from = monotonic_now();
	struct timespec deadline = seconds_after(said.waiting_from, bound);
	bool waited;
	// Kept open until the client ends: it stands in line in the mark,
	// and by it our server knows this client for one that escapes.
	mark_look seen = look_for_mark(client.server.pid);
	if (int refused = refuse_non_server(client.server, seen))
		return refused;
	owned_text escaped;
	if (int refused = fit_to_server(seen, escaped))
		return refused;
	switch (take_turn(deadline, stuck_bound(seen), waited)) {
	case turn_end::mine:
		// A peer may have changed how it takes the signals while this
		// client waited, and any server may have exited.
		if (int refused = waited ? refuse_non_server(client.server, seen) : 0)
			return refused;
		break;
	case turn_end::gone:
		return server_gone();
	case turn_end::late:
		return fail(exit_lost, "no turn at server ", client.server.pid, " within ", bound,
			    seconds(bound));
	case turn_end::no_line:
		return exit_lost;	// said already
	}
	if (int lost = clear_the_way(words, seen, deadline))
		return lost;
	answer_signals signals = start_answer_wait(words);
	cpu_keeper keeper;
	for (; client.bit < bits_to_send(); client.bit++) {
		position at = position_of(client.bit);
		if (!send_bit(at)) {
			int err = errno;
			// A server that exits as the bit goes has gone, as anywhere else.
			if (err == ESRCH || has_exited(client.server))
				return server_gone();
			return fail(exit_lost, "cannot signal server ", client.server.pid, ": ",
				    strerror(err));
		}
		trace(at);
		switch (wait_for_server(signals, deadline, client.bit == 0)) {
		case heard::answer:
			keeper.answered();
			break;
		case heard::refused:
			return fail(exit_lost, "server ", client.server.pid,
				    " refused the message; its standard error says why");
		case heard::nothing:
			return fail(exit_lost, "no acknowledgement from server ", client.server.pid,
				    " within ", bound, seconds(bound),
				    is_stopped(client.server.pid) ? ": it is stopped" : "");
		case heard::gone:
			return server_gone();
		case heard::error:
			return fail(exit_lost, "cannot wait for acknowledgements: ", strerror(errno));
		}
	}
	return exit_delivered;
}

// Says why the command line is refused, before the usage line: 0.
template <class... Pieces>
static int bad_command_line(const Pieces &...pieces)
{
	print_error("client", pieces...);
	return 0;
}

// The client's options, each given at most once, before the PID.
enum { help_option = 4, version_option = 5 };

constexpr option_rule<t_client> client_options[] = {
	{{'q', nullptr, nullptr, false}, [](t_client &c, const char *) { return (c.quiet = true); }},
	{{'s', nullptr, nullptr, false}, [](t_client &c, const char *) { return (c.silent = true); }},
	{{'w', nullptr, "-w wants a whole number of seconds from 1", false},
	 [](t_client &c, const char *value) { return (c.wait_seconds = whole_number(value)) != 0; }},
	{{'f', nullptr, "-f wants a file name, or - for standard input", false},
	 [](t_client &c, const char *value) { return (c.file = value) != nullptr; }},
	{{'h', "help", nullptr, true}, nullptr},
	{{'\0', "version", nullptr, true}, nullptr},
};

// After the options: the PID and the message, or the PID alone with -f.
// Whether they are there, the reason said when not.  A command line with
// nothing at all on it gets the usage line alone.
static bool has_operands(int ac, char **av, int first, bool from_file)
{
	int wanted = from_file ? 1 : 2;

	if (ac - first == wanted)
		return true;
	if (ac == 1)
		return false;
	if (ac == first)
		bad_command_line("no server pid given");
	else if (ac - first < wanted)
		bad_command_line("no message given");
	else
		bad_command_line("unexpected argument \"", av[first + wanted], "\"",
				 from_file ? ": -f gives the message" : "");
	return false;
}

// The message to send: the argument itself, or the contents of file,
// which owner keeps.  Status 0, or the refusal, said.
static int take_message(const char *file, char *argument, owned_text &owner, char **text)
{
	size_t length;

	if (file) {
		owner = read_message(file, length);
		if (!owner)
			return fail(exit_refused, "cannot read ", file, ": ", strerror(errno));
		if (vx_strlen(owner.get()) != length)
			return fail(exit_refused, "message byte at offset ",
				    static_cast<long>(vx_strlen(owner.get())), " is a zero byte");
		*text = owner.get();
	} else {
		*text = argument;
	}
	return 0;
}

int main(int ac, char **av)
{
	sigset_t words;
	owned_text from_file;
	char *text;

	// The server's words stay pending until transmit takes them: SIGUSR1
	// for an answer, SIGUSR2 when the server refuses the message.
	if (!hold_user_signals(&words, empty_handler<int, siginfo_t *, void *>,
			       empty_handler<int, siginfo_t *, void *>))
		return fail(exit_lost, "sigprocmask: ", strerror(errno));
	// A reader that stops reading the trace must not stop the message.
	signal(SIGPIPE, SIG_IGN);
	program = invoked_as(ac, av, program);
	switch (answered_alone(ac, av, client_options)) {
	case help_option:
		help();
		return exit_answered;
	case version_option:
		vx_printf("%s (vx) %s\n", program_name(program), VX_VERSION);
		return exit_answered;
	}
	// -q only silences the trace, -s the notices: the bits and their
	// waits stay the same.
	int first = read_options(ac, av, client_options, client, "client");
	if (!client.wait_seconds)
		client.wait_seconds = default_wait_seconds;
	if (!first || !has_operands(ac, av, first, client.file))
		return usage(exit_refused);
	// A sign, a space or an overflow could turn the argument into a
	// process group or a stranger.
	int pid = whole_number(av[first]);
	if (!pid)
		return fail(exit_refused, "invalid server pid \"", av[first],
			    "\": expected a decimal number from 1 to ", INT_MAX);
	if (pid == getpid())
		return fail(exit_refused, "server pid ", pid, " is this client itself");
	if (int refused = take_message(client.file, av[first + 1], from_file, &text))
		return refused;
	init_client(pid, text, vx_strlen(text));
	// Made before the server is looked at: from here on no other client
	// takes this one for a server.
	client.mark = make_client_mark();
	if (client.mark < 0)
		return fail(exit_lost, "cannot make this client's mark: ", strerror(errno),
			    "; nothing sent");
	client.server = follow(pid);
	if (!is_followed(client.server) && errno == ESRCH)
		return fail(exit_refused, "process ", pid, " does not exist");
	if (!is_followed(client.server))
		return fail(exit_refused, "cannot follow process ", pid, ": ", strerror(errno),
			    "; nothing sent");
	if (client.server.pidfd == by_number)
		notice("no pidfds here: server ", pid, " is followed by its PID");
	int status = transmit(&words);
	release(client.server);
	return status;
}
