#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

const std::string usage_line = "usage: ./server\n";
const std::string help_text = usage_line +
			      "  -h, --help  show this help\n"
			      "  --version   show the version\n";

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
	{"version_and_more", {"--version", "x"}, 2, "", usage_line},
	{"word", {"start"}, 2, "", usage_line},
	{"unknown_option", {"-q"}, 2, "", usage_line},
	{"help_misspelt", {"--helpme"}, 2, "", usage_line},
	{"help_and_more", {"-h", "x"}, 2, "", usage_line},
	{"empty_argument", {""}, 2, "", usage_line},
};

INSTANTIATE_TEST_SUITE_P(server, server_command_line, testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
