/*
 * Runs the option parser over a small table of rules and checks what it stores, where the operands
 * begin and what it refuses on standard error. Each row of the table-driven test becomes an
 * argument vector, is parsed into fresh settings and is compared with what the row expects. Two
 * further tests call the lookup of options that stand alone and the number reader directly; the -w
 * rule relies on that same reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "command_line.h"
#include "fd_capture.h"

// The one option grammar, on a table like the programs': a flag, a second
// flag with a long name, an option with a value, and the options that
// stand alone.
namespace {

using vx_test::PrintTo;

struct settings {
	bool quiet = false;
	bool verbose = false;
	int seconds = 0;
};

// Each setter returns whether its value will do: the flags return the true they have just stored,
// while -w returns false when whole_number gives 0, and the refusal is then the text in its rule.
// The order matters, since answered_alone gives an index into this table: a row put in before help
// would shift the 3 and 4 expected below.
constexpr option_rule<settings> rules[] = {
	{{'q', nullptr, nullptr, false}, [](settings &s, const char *) { return (s.quiet = true); }},
	{{'v', "verbose", nullptr, false}, [](settings &s, const char *) { return (s.verbose = true); }},
	{{'w', nullptr, "-w wants a whole number of seconds from 1", false},
	 [](settings &s, const char *value) { return (s.seconds = whole_number(value)) != 0; }},
	{{'h', "help", nullptr, true}, nullptr},
	{{'\0', "version", nullptr, true}, nullptr},
};

struct grammar_case {
	const char *name;
	std::vector<std::string> args;	// after the program's name
	int first;			// the first operand's index; 0: refused
	std::string said;		// the refusal
	bool quiet, verbose;
	int seconds;
};

class grammar : public testing::TestWithParam<grammar_case> {};

TEST_P(grammar, reads_the_options_as_both_programs_do)
{
	const grammar_case &c = GetParam();
	std::vector<std::string> args = {"prog"};
	args.insert(args.end(), c.args.begin(), c.args.end());
	std::vector<char *> av;
	for (std::string &arg : args)
		av.push_back(arg.data());
	// As in main's argv, a null follows the last argument and is not counted in the size passed.
	// The pointers lead into args, which must not change from here on.
	av.push_back(nullptr);
	settings got;
	int first = -1;

	std::string said = capture_fd(2, [&] {
		first = read_options(static_cast<int>(args.size()), av.data(), rules, got, "prog");
	});
	EXPECT_EQ(first, c.first);
	EXPECT_EQ(said, c.said.empty() ? "" : "prog: " + c.said + "\n");
	// After a refusal the settings are not compared, so the false, false, 0 in those rows claims
	// nothing.
	if (c.first) {
		EXPECT_EQ(got.quiet, c.quiet);
		EXPECT_EQ(got.verbose, c.verbose);
		EXPECT_EQ(got.seconds, c.seconds);
	}
}

// The index counts the program's name as 0: -q -w 5 42 fills 1 to 4, so the operand is at 4. With
// no operand it is one past the last argument, as -q alone gives 2.
const grammar_case grammar_cases[] = {
	{"none", {"42"}, 1, "", false, false, 0},
	{"apart", {"-q", "-w", "5", "42"}, 4, "", true, false, 5},
	{"grouped", {"-qv", "42"}, 2, "", true, true, 0},
	{"value_attached", {"-w5", "42"}, 2, "", false, false, 5},
	{"value_after_a_group", {"-qw", "5", "42"}, 3, "", true, false, 5},
	{"value_attached_to_a_group", {"-vqw17", "42"}, 2, "", true, true, 17},
	{"long_name", {"--verbose", "42"}, 2, "", false, true, 0},
	{"ended", {"-q", "--", "-v"}, 3, "", true, false, 0},
	{"negative_number_is_an_operand", {"-q", "-5"}, 2, "", true, false, 0},
	{"lone_minus_is_an_operand", {"-"}, 1, "", false, false, 0},
	{"no_operand", {"-q"}, 2, "", true, false, 0},
	{"unknown", {"-x"}, 0, "unknown option -x", false, false, 0},
	{"unknown_in_a_group", {"-qx"}, 0, "unknown option -x", false, false, 0},
	{"unknown_long", {"--quiet"}, 0, "unknown option --quiet", false, false, 0},
	{"twice", {"-q", "-q"}, 0, "-q given twice", false, false, 0},
	{"twice_in_a_group", {"-qq"}, 0, "-q given twice", false, false, 0},
	{"twice_by_its_long_name", {"-v", "--verbose"}, 0, "--verbose given twice", false, false, 0},
	{"value_missing", {"-w"}, 0, "-w wants a whole number of seconds from 1", false, false, 0},
	{"value_that_will_not_do", {"-w", "0"}, 0, "-w wants a whole number of seconds from 1", false,
	 false, 0},
	{"value_signed", {"-w", "+5"}, 0, "-w wants a whole number of seconds from 1", false, false, 0},
	{"alone_among_others", {"-q", "-h"}, 0, "-h takes no other arguments", false, false, 0},
	{"alone_long_among_others", {"--version", "x"}, 0, "--version takes no other arguments", false,
	 false, 0},
};

INSTANTIATE_TEST_SUITE_P(command_line, grammar, testing::ValuesIn(grammar_cases),
			 vx_test::case_name{});

TEST(command_line, answers_an_option_that_stands_alone_only_when_it_is_all)
{
	char prog[] = "prog", help[] = "--help", h[] = "-h", version[] = "--version", q[] = "-q";
	char *help_alone[] = {prog, help, nullptr};
	char *h_alone[] = {prog, h, nullptr};
	char *version_alone[] = {prog, version, nullptr};
	char *with_more[] = {prog, help, q, nullptr};
	char *not_alone_kind[] = {prog, q, nullptr};

	EXPECT_EQ(answered_alone(2, help_alone, rules), 3);
	EXPECT_EQ(answered_alone(2, h_alone, rules), 3);
	EXPECT_EQ(answered_alone(2, version_alone, rules), 4);
	EXPECT_EQ(answered_alone(3, with_more, rules), -1);
	EXPECT_EQ(answered_alone(2, not_alone_kind, rules), -1);
}

TEST(command_line, reads_a_whole_number_in_plain_digits)
{
	EXPECT_EQ(whole_number("1"), 1);
	EXPECT_EQ(whole_number("2147483647"), 2147483647);
	// 2147483648 is one more than a 32-bit int holds. As 0 also means refused, the text "0" cannot
	// be told from a bad one.
	for (const char *bad : {"", "0", "2147483648", "-1", "+1", " 1", "1 ", "0x10", "1e3"})
		EXPECT_EQ(whole_number(bad), 0) << bad;
}

} // namespace
