#include <climits>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "client.h"
#include "error_line.h"
#include "libvx.h"

t_client client;

// How long each acknowledgement may take before the server counts as gone.
constexpr int ack_timeout_seconds = 5;
constexpr int bits_per_char = 7;

enum exit_status {
	exit_delivered = 0,	// the server acknowledged every bit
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
	vx_putstr_fd("usage: ./client [server pid] [message]\n", 1);
	return status;
}

void init_client(int pid, char *msg)
{
	client.mask = 128;
	client.count_char = 0;
	client.server_pid = pid;
	client.text = msg;
	client.quiet = false;
}

int send_char(char c, int mask, int server_pid)
{
	// 0 and below would signal process groups, or every process there is.
	if (server_pid <= 0) {
		errno = EINVAL;
		return -1;
	}
	return kill(server_pid, (c & mask) ? SIGUSR1 : SIGUSR2);
}

// One step: moves to the next bit, sends it and traces it.  On the
// terminator the position stays, so its bits all go out with one mask.
int send_message(void)
{
	if (client.text[client.count_char]) {
		client.mask >>= 1;
		if (!client.mask) {
			client.mask = 64;
			client.count_char++;
		}
	}
	if (send_char(client.text[client.count_char], client.mask, client.server_pid) == -1)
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

static int time_left(const struct timespec *deadline, struct timespec *left)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	left->tv_sec = deadline->tv_sec - now.tv_sec;
	left->tv_nsec = deadline->tv_nsec - now.tv_nsec;
	if (left->tv_nsec < 0) {
		left->tv_nsec += 1000000000L;
		left->tv_sec--;
	}
	return left->tv_sec >= 0;
}

// Takes the next SIGUSR1 sent by process from, within ack_timeout_seconds
// in all; a SIGUSR1 from anyone else is dropped.  Returns 1 when it came,
// 0 when the time ran out, -1 on error.
static int wait_ack(const sigset_t *usr1, pid_t from)
{
	struct timespec deadline;
	struct timespec left;
	siginfo_t info;

	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += ack_timeout_seconds;
	while (time_left(&deadline, &left)) {
		if (sigtimedwait(usr1, &info, &left) == SIGUSR1) {
			if (info.si_pid == from)
				return 1;
		} else if (errno == EAGAIN) {
			return 0;
		} else if (errno != EINTR) {
			return -1;
		}
	}
	return 0;
}

// Sends every bit of the text and of its terminator, each one after the
// acknowledgement of the one before, and waits for the last acknowledgement.
// The client's own SIGUSR1 starts the first step.
static int transmit(const sigset_t *usr1)
{
	size_t steps = bits_per_char * (vx_strlen(client.text) + 1);
	pid_t from = getpid();
	int got;

	if (kill(from, SIGUSR1) == -1)
		return fail(exit_lost, "cannot signal itself: ", strerror(errno));
	for (;;) {
		got = wait_ack(usr1, from);
		if (got == -1)
			return fail(exit_lost, "cannot wait for acknowledgements: ", strerror(errno));
		if (!got)
			return fail(exit_lost, "no acknowledgement from server ", client.server_pid,
				    " within ", ack_timeout_seconds, " seconds");
		if (!steps--)
			return exit_delivered;
		if (send_message() == -1)
			return fail(exit_lost, "cannot signal server ", client.server_pid, ": ",
				    strerror(errno));
		from = client.server_pid;
	}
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
	sigprocmask(SIG_BLOCK, &usr1, nullptr);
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
	return transmit(&usr1);
}
