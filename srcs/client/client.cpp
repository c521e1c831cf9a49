#include <climits>
#include <fcntl.h>
#include <memory>
#include <stdlib.h>
#include <initializer_list>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <sys/time.h>
#include <unistd.h>

#include "answer_wait.h"
#include "client.h"
#include "cpu_keeper.h"
#include "error_line.h"
#include "libvx.h"
#include "monotonic.h"
#include "proc_reader.h"
#include "protocol.h"
#include "server_mark.h"
#include "signal_disposition.h"
#include "turnstile.h"
#include "wake_timer.h"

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

// " second" or " seconds", after a count of them.
static const char *seconds(long n)
{
	return n == 1 ? " second" : " seconds";
}

namespace {

t_client client;

int usage(int status)
{
	vx_printf("usage: %s [server pid] [message]\n", program);
	return status;
}

void help(void)
{
	vx_printf("       %s [-q] [-w SECONDS] -f FILE [server pid]\n"
		  "  -q          send without writing the trace\n"
		  "  -w SECONDS  wait at most SECONDS for the turn and for each answer (default 60)\n"
		  "  -f FILE     send the contents of FILE, or of standard input for -\n"
		  "  -h, --help  show this help\n"
		  "  --version   show the version\n",
		  program);
}

// The version line names the program without its directory.
void version(void)
{
	const char *name = program;

	for (const char *p = program; *p; p++)
		if (*p == '/')
			name = p + 1;
	vx_printf("%s (vx) %s\n", name, VX_VERSION);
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

static bool is_help(const char *arg)
{
	return !vx_strcmp(arg, "-h") || !vx_strcmp(arg, "--help");
}

struct free_deleter {
	void operator()(char *p) const { free(p); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

// All of fd, NUL-terminated, and its length; null with errno set on a
// failure.
static owned_text read_all(int fd, size_t &length)
{
	size_t room = 4096;
	owned_text text(static_cast<char *>(malloc(room)));

	length = 0;
	while (text) {
		if (length + 1 == room) {
			char *bigger = static_cast<char *>(realloc(text.get(), room * 2));
			if (!bigger)
				return nullptr;
			text.release();
			text.reset(bigger);
			room *= 2;
		}
		ssize_t got = read(fd, text.get() + length, room - 1 - length);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return nullptr;
		if (got == 0)
			break;
		length += static_cast<size_t>(got);
	}
	if (text)
		text.get()[length] = '\0';
	return text;
}

// The message kept in path, or on standard input for "-".  A message from
// a file is not bound by the kernel's limit on an argument's length.
static owned_text read_message(const char *path, size_t &length)
{
	bool from_input = !vx_strcmp(path, "-");
	int fd = from_input ? 0 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);

	if (fd < 0)
		return nullptr;
	owned_text text = read_all(fd, length);
	int err = errno;
	if (!from_input)
		close(fd);
	errno = err;
	return text;
}

// The wire carries seven bits a character: a higher byte would arrive changed.
static const char *first_non_ascii(const char *s)
{
	while (*s && static_cast<unsigned char>(*s) < 0x80)
		s++;
	return *s ? s : nullptr;
}

// What the client has said while it waits: each notice is given once.
struct notices {
	struct timespec waiting_from;	// when it began to wait for its turn
	bool said_waiting;
	bool said_slow;
	bool said_other_user;
};

static notices said;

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
		print_error("client", "waiting for server ", client.server.pid, ": ", ahead,
			    " ahead in line");
	else
		print_error("client", "waiting for server ", client.server.pid);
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
	print_error("client", "server ", pid, " has not answered for ", slow_answer_seconds,
		    seconds(slow_answer_seconds), stopped ? ": it is stopped" : "");
	said.said_slow = true;
}

// Whether the kernel lets a process of these user IDs (real, effective,
// saved, file system) signal this one: its real or effective ID must be
// our real or saved one, unless it is root.  A capability or a user
// namespace may still allow it: this is only a likely reason.
static bool may_signal_us(const uid_t server[4])
{
	uid_t real, effective, saved;

	if (getresuid(&real, &effective, &saved) == -1 || server[1] == 0)
		return true;
	for (uid_t id : {server[0], server[1]})
		if (id == real || id == saved)
			return true;
	return false;
}

// Says once, when the first answer is late, that a server run by another
// user may not be allowed to answer at all: it then hears the bit and
// can say nothing back.
static void note_other_user(void)
{
	process_status status;

	if (said.said_other_user || !read_status(client.server.pid, &status) ||
	    !status.has_uids || may_signal_us(status.uids))
		return;
	print_error("client", "server ", client.server.pid,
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

static void ticked(int)
{
}

// A timer that cuts a blocked lock wait short once a second, so that the
// client can look at its server and the line.  It repeats: a tick that
// comes just before the wait begins is followed by another.
static bool set_ticker(bool on)
{
	struct itimerval every = {{on ? 1 : 0, 0}, {on ? 1 : 0, 0}};
	struct sigaction action = {};

	action.sa_handler = on ? ticked : SIG_IGN;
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
		print_error("client", "cannot keep the line in ", place.refused[0].dir, " (",
			    place.refused[0].why, "): keeping it in ", place.used);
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
static turn_end wait_in_line(t_turnstile &line, const struct timespec &deadline, bool &waited)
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
		look_ahead(line, now, silence_seconds);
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
static turn_end take_turn(const struct timespec &deadline, bool &waited)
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
		end = wait_in_line(line, deadline, waited);
	}
	set_ticker(false);
	// The lock file stays open: the client's place is held until it exits.
	return end;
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

// How a verdict that refuses a process says why, around the signal's name
// when it names one.
struct refusal {
	disposition seen;
	const char *before;
	const char *after;	// null: the signal is not named
};

constexpr refusal refusals[] = {
	{disposition::dies, " would be killed by ", ": not a server"},
	{disposition::catches_all, " catches ",
	 " with nearly every other signal, as a shell does: not a server"},
	{disposition::ignores, " ignores ", ": not a server"},
	{disposition::kernel_thread, " is a kernel thread: not a server", nullptr},
};

// A process judged by how /proc shows it takes each user signal: 0, or
// the refusal, said.
static int refuse_by_disposition(pid_t pid)
{
	for (int sig : {SIGUSR1, SIGUSR2}) {
		const char *name = sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";
		verdict judged = settled_disposition(pid, sig);
		if (judged.seen == disposition::cannot_tell)
			return cannot_tell(judged.err, "process ", pid, " would survive ", name);
		for (const refusal &r : refusals)
			if (r.seen == judged.seen)
				return fail(exit_refused, "process ", pid, r.before, r.after ? name : "",
					    r.after ? r.after : "");
	}
	return 0;
}

// A process that the user signals would kill, or that ignores them, is no
// server: one mistyped digit must not kill the user's shell.  Our own
// server is known by the mark it made; any other process is judged by how
// /proc shows it takes the signals, and one that holds the mark of a
// server it did not make (as that server's waiting clients do) is none
// either.  The server was followed before it was looked at, and the
// verdict holds only if it is still there.  Nothing has been sent when
// this refuses.
static int refuse_non_server(const t_process &server, const mark_look &seen)
{
	pid_t pid = server.pid;

	if (seen.is == mark::cannot_tell)
		return cannot_tell(seen.err, "process ", pid, " is our server");
	if (seen.is != mark::made)
		if (int refused = refuse_by_disposition(pid))
			return refused;
	if (has_exited(server))
		return server_gone();
	if (seen.is == mark::held)
		return fail(exit_refused, "process ", pid, " holds the mark of server ", seen.maker,
			    ", as its waiting clients do: not a server");
	return 0;
}

// Whether the server has taken every bit sent to it so far: our server
// once it is at rest, a peer once no bit of the kind of the client's
// first is pending there.
static finding has_taken_all(bool ours)
{
	pid_t pid = client.server.pid;

	if (ours)
		return is_at_rest(pid);
	finding pending = is_pending(pid, signal_of(position_of(0)));
	if (pending.is == found::yes)
		return {found::no, 0};
	if (pending.is == found::no)
		return {found::yes, 0};
	return pending;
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
		finding taken = has_taken_all(ours);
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
	// Kept open until the client ends: it stands in line in the mark.
	mark_look seen = look_for_mark(client.server.pid);
	if (int refused = refuse_non_server(client.server, seen))
		return refused;
	switch (take_turn(deadline, waited)) {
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
		if (!send_bit(at))
			return fail(exit_lost, "cannot signal server ", client.server.pid, ": ",
				    strerror(errno));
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

// Plain decimal digits from 1 to INT_MAX, or 0.
static int parse_positive(const char *s)
{
	long n = 0;

	if (!*s)
		return 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return 0;
		n = n * 10 + (*s - '0');
		if (n > INT_MAX)
			return 0;
	}
	return static_cast<int>(n);
}

// Says why the command line is refused, before the usage line: 0.
template <class... Pieces>
static int bad_command_line(const Pieces &...pieces)
{
	print_error("client", pieces...);
	return 0;
}

// An option's name, not an operand: a minus followed by other than a
// digit, which starts a negative PID (refused as such below).
static bool is_option(const char *arg)
{
	return arg[0] == '-' && arg[1] && (arg[1] < '0' || arg[1] > '9');
}

// The options before the PID, each at most once: -q, -w SECONDS, -f FILE.
// Returns the index of the first argument after them, or 0 for a bad
// option, its reason said.
static int parse_options(int ac, char **av, const char **file)
{
	int i = 1;

	for (; i < ac && is_option(av[i]); i++) {
		const char *option = av[i];
		bool given = !vx_strcmp(option, "-q") ? client.quiet
			   : !vx_strcmp(option, "-w") ? client.wait_seconds != 0
			   : !vx_strcmp(option, "-f") ? *file != nullptr
						      : false;
		if (given)
			return bad_command_line(option, " given twice");
		if (!vx_strcmp(option, "-q")) {
			client.quiet = true;
		} else if (!vx_strcmp(option, "-w")) {
			if (++i == ac || !(client.wait_seconds = parse_positive(av[i])))
				return bad_command_line("-w wants a whole number of seconds from 1");
		} else if (!vx_strcmp(option, "-f")) {
			if (++i == ac)
				return bad_command_line("-f wants a file name, or - for standard input");
			*file = av[i];
		} else if (is_help(option) || !vx_strcmp(option, "--version")) {
			return bad_command_line(option, " takes no other arguments");
		} else {
			return bad_command_line("unknown option ", option);
		}
	}
	if (!client.wait_seconds)
		client.wait_seconds = default_wait_seconds;
	return i;
}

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

// Never run: the server's words stay blocked and are taken by the wait.
// Installed so that /proc shows that this process takes them: SIGUSR1 for
// an answer, SIGUSR2 when the server refuses the message.
static void answer_handler(int)
{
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
	if (const char *bad = first_non_ascii(*text))
		return fail(exit_refused, "message byte at offset ", static_cast<long>(bad - *text),
			    " is not 7-bit ASCII");
	return 0;
}

int main(int ac, char **av)
{
	sigset_t words;
	const char *file = nullptr;
	owned_text from_file;
	char *text;

	// The server's words stay pending until transmit takes them, so none
	// is lost and nothing runs in a signal handler.
	sigemptyset(&words);
	sigaddset(&words, SIGUSR1);
	sigaddset(&words, SIGUSR2);
	if (sigprocmask(SIG_BLOCK, &words, nullptr) == -1)
		return fail(exit_lost, "sigprocmask: ", strerror(errno));
	signal(SIGUSR1, answer_handler);
	signal(SIGUSR2, answer_handler);
	// A reader that stops reading the trace must not stop the message.
	signal(SIGPIPE, SIG_IGN);
	if (ac > 0 && av[0][0])
		program = av[0];
	if (ac == 2 && is_help(av[1])) {
		usage(exit_answered);
		help();
		return exit_answered;
	}
	if (ac == 2 && !vx_strcmp(av[1], "--version")) {
		version();
		return exit_answered;
	}
	// -q only silences the trace: the bits and their waits stay the same.
	int first = parse_options(ac, av, &file);
	if (!first || !has_operands(ac, av, first, file))
		return usage(exit_refused);
	// A sign, a space or an overflow could turn the argument into a
	// process group or a stranger.
	int pid = parse_positive(av[first]);
	if (!pid)
		return fail(exit_refused, "invalid server pid \"", av[first],
			    "\": expected a decimal number from 1 to ", INT_MAX);
	if (pid == getpid())
		return fail(exit_refused, "server pid ", pid, " is this client itself");
	if (int refused = take_message(file, av[first + 1], from_file, &text))
		return refused;
	init_client(pid, text, vx_strlen(text));
	client.server = follow(pid);
	if (!is_followed(client.server) && errno == ESRCH)
		return fail(exit_refused, "process ", pid, " does not exist");
	if (!is_followed(client.server))
		return fail(exit_refused, "cannot follow process ", pid, ": ", strerror(errno),
			    "; nothing sent");
	if (client.server.pidfd == by_number)
		print_error("client", "no pidfds here: server ", pid, " is followed by its PID");
	int status = transmit(&words);
	release(client.server);
	return status;
}
