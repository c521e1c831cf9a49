#include <climits>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "client.h"
#include "cpu_affinity.h"
#include "error_line.h"
#include "libvx.h"
#include "monotonic.h"
#include "protocol.h"

t_client client;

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

// Asked for with -h or --help, the usage line is an answer, not a refusal.
constexpr int exit_answered = 0;

int usage(int status)
{
	vx_printf("usage: ./client [server pid] [message]\n");
	return status;
}

void init_client(int pid, char *msg)
{
	client.mask = first_mask << 1;
	client.count_char = 0;
	client.server.pid = pid;
	client.server.pidfd = -1;
	client.text = msg;
	client.quiet = false;
}

// Through the server's pidfd, so that a bit can never reach a process
// that got its PID after the server exited.
int send_char(char c, int mask, const t_process &server)
{
	return send_signal(server, (c & mask) ? SIGUSR1 : SIGUSR2) ? 0 : -1;
}

// One step: moves to the next bit, sends it and traces it.  On the
// terminator the position stays, so its bits all go out with one mask.
int send_message(void)
{
	if (client.text[client.count_char]) {
		client.mask >>= 1;
		if (!client.mask) {
			client.mask = first_mask;
			client.count_char++;
		}
	}
	if (send_char(client.text[client.count_char], client.mask, client.server) == -1)
		return -1;
	if (client.quiet)
		return 0;
	vx_putnbrbase(client.mask, "01");
	vx_printf(" (%i) - [%i] %s\n", client.mask, client.count_char,
		  client.text + client.count_char);
	return 0;
}

static bool is_help(const char *arg)
{
	return !vx_strcmp(arg, "-h") || !vx_strcmp(arg, "--help");
}

// Plain decimal digits from 1 to INT_MAX, or 0.  A sign, a space or an
// overflow could turn the argument into a process group or a stranger.
static int parse_pid(const char *s)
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

// The wire carries seven bits a character: a higher byte would arrive changed.
static const char *first_non_ascii(const char *s)
{
	while (*s && static_cast<unsigned char>(*s) < 0x80)
		s++;
	return *s ? s : nullptr;
}

enum class heard { answer, nothing, gone, error };

// Only kill names its sender truthfully: a queued signal can name anyone.
static bool is_answer(const siginfo_t &info, pid_t from)
{
	return info.si_code == SI_USER && info.si_pid == from;
}

// Takes an answer that is already pending, dropping strays before it.
static bool take_pending(const sigset_t *usr1, pid_t from)
{
	struct timespec none = {0, 0};
	siginfo_t info;

	while (sigtimedwait(usr1, &info, &none) == SIGUSR1)
		if (is_answer(info, from))
			return true;
	return false;
}

// Waits for the server's answer, at most bound_seconds, looking once a
// second whether the server still exists.  An answer that is
// already pending always wins over the clock and over the server's end.
// When patient, says once, after a second, that it waits for its turn.
static heard wait_answer(const sigset_t *usr1, const t_process &server, int bound_seconds,
			 bool patient)
{
	struct timespec start = monotonic_now();
	struct timespec deadline = seconds_after(start, bound_seconds);
	struct timespec look = seconds_after(start, 1);
	bool said = false;
	siginfo_t info;

	for (;;) {
		struct timespec left = time_until(has_passed(look, deadline) ? look : deadline);
		int sig = sigtimedwait(usr1, &info, &left);
		if (sig == SIGUSR1) {
			if (is_answer(info, server.pid))
				return heard::answer;
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN)
			return heard::error;
		struct timespec now = monotonic_now();
		if (has_passed(deadline, now))
			return take_pending(usr1, server.pid) ? heard::answer : heard::nothing;
		if (!has_passed(look, now))
			continue;
		if (has_exited(server))
			return take_pending(usr1, server.pid) ? heard::answer : heard::gone;
		if (patient && !said) {
			print_error("client", "waiting for server ", server.pid);
			said = true;
		}
		look = seconds_after(now, 1);
	}
}

// Sends every bit of the text and of its terminator, each one after the
// answer to the one before, and waits for the last answer.  The client's
// own SIGUSR1 starts the first step.  The first answer may have to wait
// for every message queued at the server before this one.
static int transmit(const sigset_t *usr1)
{
	size_t steps = bits_per_char * (vx_strlen(client.text) + 1);
	pid_t self = getpid();
	cpu_keeper keeper;

	if (kill(self, SIGUSR1) == -1 || !take_pending(usr1, self))
		return fail(exit_lost, "cannot signal itself: ", strerror(errno));
	for (size_t sent = 0; sent < steps; sent++) {
		if (send_message() == -1)
			return fail(exit_lost, "cannot signal server ", client.server.pid, ": ",
				    strerror(errno));
		int bound = sent ? ack_timeout_seconds : first_ack_timeout_seconds;
		switch (wait_answer(usr1, client.server, bound, sent == 0)) {
		case heard::answer:
			keeper.answered();
			break;
		case heard::nothing:
			return fail(exit_lost, "no acknowledgement from server ", client.server.pid,
				    " within ", bound, " seconds");
		case heard::gone:
			return fail(exit_lost, "server ", client.server.pid, " has exited");
		case heard::error:
			return fail(exit_lost, "cannot wait for acknowledgements: ", strerror(errno));
		}
	}
	return exit_delivered;
}

int main(int ac, char **av)
{
	sigset_t usr1;
	const char *bad;
	char **args;
	bool quiet;
	int first;
	int pid;

	// Acknowledgements stay pending until transmit takes them, so none is
	// lost and nothing runs in a signal handler.
	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	if (sigprocmask(SIG_BLOCK, &usr1, nullptr) == -1)
		return fail(exit_lost, "sigprocmask: ", strerror(errno));
	// A reader that stops reading the trace must not stop the message.
	signal(SIGPIPE, SIG_IGN);
	if (ac == 2 && is_help(av[1]))
		return usage(exit_answered);
	// -q only silences the trace: the bits and their waits stay the same.
	quiet = ac > 1 && !vx_strcmp(av[1], "-q");
	first = quiet ? 2 : 1;
	if (ac - first != 2)
		return usage(exit_refused);
	args = av + first;
	pid = parse_pid(args[0]);
	if (!pid)
		return fail(exit_refused, "invalid server pid \"", args[0],
			    "\": expected a decimal number from 1 to ", INT_MAX);
	if (pid == getpid())
		return fail(exit_refused, "server pid ", pid, " is this client itself");
	bad = first_non_ascii(args[1]);
	if (bad)
		return fail(exit_refused, "message byte at offset ", static_cast<int>(bad - args[1]),
			    " is not 7-bit ASCII");
	init_client(pid, args[1]);
	client.quiet = quiet;
	client.server = follow(pid);
	if (client.server.pidfd < 0)
		return fail(exit_lost, "cannot signal server ", pid, ": ", strerror(errno));
	int status = transmit(&usr1);
	release(client.server);
	return status;
}
