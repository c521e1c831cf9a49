#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

// The usage names the program as it was invoked, here by its full path.
const std::string usage_line = "usage: " VX_SERVER_PATH "\n";
const std::string help_text = usage_line +
			      "  -h, --help  show this help\n"
			      "  --version   show the version\n";

// A refused command line: its reason, then the usage line.
std::string refused(const std::string &why)
{
	return "server: " + why + "\n" + usage_line;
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
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(r.err, c.err);
}

const command_line_case cases[] = {
	{"short_help", {"-h"}, 0, help_text, ""},
	{"long_help", {"--help"}, 0, help_text, ""},
	{"version", {"--version"}, 0, "server (vx) " VX_VERSION "\n", ""},
	{"version_and_more", {"--version", "x"}, 2, "", refused("--version takes no other arguments")},
	{"word", {"start"}, 2, "", refused("unexpected argument \"start\"")},
	{"unknown_option", {"-q"}, 2, "", refused("unknown option -q")},
	{"help_misspelt", {"--helpme"}, 2, "", refused("unknown option --helpme")},
	{"help_and_more", {"-h", "x"}, 2, "", refused("-h takes no other arguments")},
	{"empty_argument", {""}, 2, "", refused("unexpected argument \"\"")},
	{"lone_minus", {"-"}, 2, "", refused("unexpected argument \"-\"")},
};

INSTANTIATE_TEST_SUITE_P(server, server_command_line, testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

// Run as ./server from its own directory, it names itself so.
TEST(server_as_invoked, names_itself_as_run_in_its_directory)
{
	auto run_here = [](const std::string &args) {
		return child_process({"sh", "-c", "cd \"${0%/*}\" && exec ./server " + args,
				      VX_SERVER_PATH}, output::piped, isolation::own_session)
			.finish(10s);
	};
	exit_report bad = run_here("-x");
	EXPECT_EQ(bad.status, 2);
	EXPECT_EQ(bad.err, "server: unknown option -x\nusage: ./server\n");
	exit_report version = run_here("--version");
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "server (vx) " VX_VERSION "\n");
}

} // namespace
