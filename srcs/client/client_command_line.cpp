#include "client_command_line.h"

#include "command_line.h"
#include "error_line.h"
#include "libvx.h"
#include "protocol.h"
#include "usage.h"

namespace {

const char usage_operands[] = " [server pid] [message]";

const char options_help[] =
	"  -q          send without writing the trace\n"
	"  -n          say no notices (waiting, slow answers, the line's place): errors only\n"
	"  -w SECONDS  wait at most SECONDS for the turn and for each answer (default 60)\n"
	"  -f FILE     send the contents of FILE, or of standard input for -\n"
	"  --          end the options: the PID comes next\n"
	"  -h, --help  show this help\n"
	"  --version   show the version\n"
	"Our server takes any bytes but zero (UTF-8 included, escaped on the wire);\n"
	"a peer server takes 7-bit ASCII only.\n";

// The client's options, each given at most once, before the PID.
enum { help_option = 4, version_option = 5 };

constexpr option_rule<t_client> client_options[] = {
	{{'q', nullptr, nullptr, false}, [](t_client &c, const char *) { return (c.quiet = true); }},
	{{'n', nullptr, nullptr, false}, [](t_client &c, const char *) { return (c.silent = true); }},
	{{'w', nullptr, "-w wants a whole number of seconds from 1", false},
	 [](t_client &c, const char *value) { return (c.wait_seconds = whole_number(value)) != 0; }},
	{{'f', nullptr, "-f wants a file name, or - for standard input", false},
	 [](t_client &c, const char *value) { return (c.file = value) != nullptr; }},
	{{'h', "help", nullptr, true}, nullptr},
	{{'\0', "version", nullptr, true}, nullptr},
};

// The usage line, the synopsis with -f, and a line for each option.
void help(const char *program)
{
	vx_printf("usage: %s%s\n       %s [-q] [-n] [-w SECONDS] -f FILE [server pid]\n%s",
		  program, usage_operands, program, options_help);
}

// Says why the command line is refused, before the usage line: false.
template <class... Pieces>
bool bad_command_line(const Pieces &...pieces)
{
	print_error("client", pieces...);
	return false;
}

// After the options: the PID and the message, or the PID alone with -f.
// Whether they are there, the reason said when not.
bool has_operands(int ac, char **av, int first, bool from_file)
{
	int wanted = from_file ? 1 : 2;

	if (ac - first == wanted)
		return true;
	if (ac == 1)
		return false;
	if (ac == first)
		return bad_command_line("no server pid given");
	if (ac - first < wanted)
		return bad_command_line("no message given");
	return bad_command_line("unexpected argument \"", av[first + wanted], "\"",
				from_file ? ": -f gives the message" : "");
}

} // namespace

// The client's own lines, as its trace, go through the formatter.
int usage(const char *program, int status)
{
	vx_printf("usage: %s%s\n", program, usage_operands);
	return status;
}

bool answers_alone(int ac, char **av, const char *program)
{
	switch (answered_alone(ac, av, client_options)) {
	case help_option:
		help(program);
		return true;
	case version_option:
		vx_printf("%s (vx) %s\n", program_name(program), VX_VERSION);
		return true;
	}
	return false;
}

// -q only silences the trace, -n the notices: the bits and their waits
// stay the same.
int read_command_line(int ac, char **av, t_client &c)
{
	int first = read_options(ac, av, client_options, c, "client");

	if (!c.wait_seconds)
		c.wait_seconds = default_wait_seconds;
	return first && has_operands(ac, av, first, c.file) ? first : 0;
}
