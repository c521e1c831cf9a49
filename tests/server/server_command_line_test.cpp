#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"

namespace {

// The server's help and usage are its own to declare: the tests take
// them from it, asked once, and hold no copy.  The usage names the program
// as it was invoked, here by its full path; run as ./server it is checked
// byte for byte below.
const std::string &help_text()
{
	static const std::string text =
		child_process({VX_SERVER_PATH, "--help"}).finish(30s).out;

	return text;
}

std::string usage_line()
{
	return help_text().substr(0, help_text().find('\n') + 1);
}

// A refused command line: its reason, then the usage line.
std::string refused(const std::string &why)
{
	return "server: " + why + "\n<usage>";
}

// "<usage>" and "<help>" stand for the server's own texts.
std::string with_texts(std::string s)
{
	for (auto [name, text] : {std::pair{"<usage>", usage_line()}, std::pair{"<help>", help_text()}})
		for (size_t at; (at = s.find(name)) != std::string::npos;)
			s.replace(at, std::string(name).size(), text);
	return s;
}

struct command_line_case {
	const char *name;
	std::vector<std::string> args;
	int status;
	std::string out;
	std::string err;
};

void PrintTo(const command_line_case &c, std::ostream *os)
{
	*os << c.name;
}

class server_command_line : public testing::TestWithParam<command_line_case> {};

// A server that starts would announce its PID and wait for bits: the
// deadline ends it, and the test fails on its status and output.
TEST_P(server_command_line, answers_or_refuses_without_starting)
{
	const command_line_case &c = GetParam();
	std::vector<std::string> argv = {VX_SERVER_PATH};

	argv.insert(argv.end(), c.args.begin(), c.args.end());
	exit_report r = child_process(argv, output::piped, isolation::own_session).finish(10s);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.out, with_texts(c.out));
	EXPECT_EQ(r.err, with_texts(c.err));
}

const command_line_case cases[] = {
	{"short_help", {"-h"}, 0, "<help>", ""},
	{"long_help", {"--help"}, 0, "<help>", ""},
	{"version", {"--version"}, 0, "server (vx) " VX_VERSION "\n", ""},
	{"version_and_more", {"--version", "x"}, 2, "", refused("--version takes no other arguments")},
	{"word", {"start"}, 2, "", refused("unexpected argument \"start\"")},
	{"unknown_option", {"-q"}, 2, "", refused("unknown option -q")},
	{"help_misspelt", {"--helpme"}, 2, "", refused("unknown option --helpme")},
	{"help_and_more", {"-h", "x"}, 2, "", refused("-h takes no other arguments")},
	{"empty_argument", {""}, 2, "", refused("unexpected argument \"\"")},
	{"lone_minus", {"-"}, 2, "", refused("unexpected argument \"-\"")},
	{"silence_without_seconds", {"-s"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	{"silence_zero", {"-s", "0"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	{"silence_letters", {"-s", "ten"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	{"silence_negative", {"-s", "-5"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	{"silence_past_int", {"-s", "2147483648"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	// The one grammar of both programs: a value attached, letters grouped,
	// and "--" before the operands.
	{"silence_glued", {"-s5", "start"}, 2, "", refused("unexpected argument \"start\"")},
	{"silence_glued_bad", {"-s0"}, 2, "", refused("-s wants a whole number of seconds from 1")},
	{"options_ended", {"--", "-v"}, 2, "", refused("unexpected argument \"-v\"")},
	{"silence_twice", {"-s", "3", "-s", "3"}, 2, "", refused("-s given twice")},
	{"silence_and_help", {"-s", "3", "-h"}, 2, "", refused("-h takes no other arguments")},
	{"silence_and_word", {"-s", "3", "start"}, 2, "", refused("unexpected argument \"start\"")},
	{"verbose_twice", {"-v", "-v"}, 2, "", refused("-v given twice")},
	{"verbose_short_and_long", {"-v", "-s", "3", "--verbose"}, 2, "",
	 refused("--verbose given twice")},
	{"verbose_and_help", {"--verbose", "--help"}, 2, "", refused("--help takes no other arguments")},
	{"verbose_glued", {"-vs", "3", "-v"}, 2, "", refused("-v given twice")},
	{"verbose_glued_with_silence", {"-vs3", "start"}, 2, "", refused("unexpected argument \"start\"")},
	{"verbose_misspelt", {"--verbos"}, 2, "", refused("unknown option --verbos")},
};

INSTANTIATE_TEST_SUITE_P(server, server_command_line, testing::ValuesIn(cases), vx_test::case_name{});

// The help is the usage line, then a line for each option the server
// takes.
TEST(server_help, is_the_usage_line_then_each_option)
{
	EXPECT_EQ(usage_line(), "usage: " VX_SERVER_PATH " [-v] [-s SECONDS]\n");
	for (const char *option : {"-v, --verbose", "-s SECONDS", "-h, --help", "--version"})
		EXPECT_NE(help_text().find("\n  " + std::string(option) + " "), std::string::npos)
			<< option << " is not in the help:\n"
			<< help_text();
}

// Run as ./server from its own directory, it names itself so.
TEST(server_as_invoked, names_itself_as_run_in_its_directory)
{
	auto run_here = [](const std::string &args) {
		return run_in_its_directory(VX_SERVER_PATH, args, isolation::own_session, 10s);
	};
	exit_report bad = run_here("-x");
	EXPECT_EQ(bad.status, 2);
	EXPECT_EQ(bad.err, "server: unknown option -x\nusage: ./server [-v] [-s SECONDS]\n");
	exit_report version = run_here("--version");
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "server (vx) " VX_VERSION "\n");
}

} // namespace
