// The sender's choice of CPU, played against machines made of numbers:
// each phase says what a bit costs on one CPU and running free, for some
// stretches, and the choice is given the cost of the way it chose.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "case_names.h"
#include "cpu_choice.h"

namespace {

using vx_test::PrintTo;

// Nanoseconds a bit, as measured on a loaded virtual machine: one CPU
// idle, across two idle, one CPU shared with a busy neighbour, and across
// two when every CPU is busy.
constexpr long alone = 1000;
constexpr long across = 1500;
constexpr long shared = 2200;
constexpr long loaded_across = 6500;

struct phase {
	int stretches;
	long one_cpu;		// what a stretch costs on one CPU
	long anywhere;		// and running free
};

// The machine's phases, repeated times.
std::vector<phase> repeated(const std::vector<phase> &phases, int times)
{
	std::vector<phase> all;

	for (int i = 0; i < times; i++)
		all.insert(all.end(), phases.begin(), phases.end());
	return all;
}

long cost_of(const phase &p, cpu_way way)
{
	return way == cpu_way::one_cpu ? p.one_cpu : p.anywhere;
}

// A whole trial, answer by answer, on one phase of the machine: the way
// it ends in (the other way's trial, when its win starts one at once),
// and how many answers it took to decide.
cpu_way tried(cpu_choice &choice, const phase &p, int *answers = nullptr)
{
	cpu_way trial = choice.way();
	long cost = cost_of(p, trial);
	cpu_way way = trial;
	int bits = 0;

	while (choice.trying() && way == trial) {
		bits++;
		way = choice.during_trial(cost * bits, bits);
	}
	if (answers)
		*answers = bits;
	return way;
}

// "1" for a stretch or a trial that ends on one CPU, "f" for one that
// ends running free, one letter for each.
std::string played(const std::vector<phase> &machine)
{
	cpu_choice choice;
	std::string ways;

	for (const phase &p : machine)
		for (int i = 0; i < p.stretches; i++) {
			cpu_way way = choice.trying() ? tried(choice, p)
						      : choice.after_stretch(cost_of(p, choice.way()));
			ways += way == cpu_way::one_cpu ? '1' : 'f';
		}
	return ways;
}

// "1*6 f*5" for "111111fffff".
std::string runs(const std::string &spelled)
{
	std::string ways;

	for (size_t at = 0; at < spelled.size();) {
		size_t end = spelled.find(' ', at);
		std::string run = spelled.substr(at, end == std::string::npos ? end : end - at);
		ways += std::string(static_cast<size_t>(std::stoi(run.substr(2))), run[0]);
		at = end == std::string::npos ? spelled.size() : end + 1;
	}
	return ways;
}

struct sequence_case {
	const char *name;
	std::vector<phase> machine;
	const char *ways;	// runs of the ways chosen, one per stretch
};

const sequence_case sequence_cases[] = {
	// Nothing ever says one CPU is contended: no trial at all.
	{"idle", {{200, alone, across}}, "1*200"},
	// A busy loop on every CPU from the start: one CPU is as good as it
	// gets, and is kept.
	{"always_contended_from_the_start", {{200, shared, loaded_across}}, "1*200"},
	// A neighbour settles on its CPU: after two slow stretches it tries
	// running free and wins, tries one CPU at once, still shared here, and
	// runs free until it tries one CPU again once the neighbour has left,
	// and keeps it.
	{"contended_then_freed",
	 {{5, alone, across}, {6, shared, across}, {20, alone, across}},
	 "1*6 f*1 1*1 f*8 1*15"},
	// The neighbour stays on its CPU, and running free costs more still:
	// every trial loses, and they come less and less often.
	{"always_contended_after_the_start",
	 {{3, alone, across}, {200, shared, loaded_across}},
	 "1*4 f*1 1*8 f*1 1*16 f*1 1*32 f*1 1*64 f*1 1*74"},
	// Short bursts of a neighbour on a machine where running free is
	// dear.  The first burst comes before one CPU's best is known; then
	// bursts are tried, less and less often, each trial lost.
	{"neighbour_comes_and_goes",
	 repeated({{3, shared, loaded_across}, {10, alone, loaded_across}}, 20),
	 "1*14 f*1 1*12 f*1 1*25 f*1 1*38 f*1 1*64 f*1 1*102"},
	// Contended, but running free is no better: the trial loses.
	{"contended_nowhere_better",
	 {{3, alone, across}, {14, shared, 2100}},
	 "1*4 f*1 1*8 f*1 1*3"},
	// A trial that wins resets the back-off: a loss, 8 stretches, a win
	// running free; one CPU, tried at once, loses, and is tried again 8
	// stretches later, not 16.
	{"a_win_resets_the_back_off",
	 {{3, alone, across}, {11, shared, loaded_across}, {5, shared, across}, {6, alone, across}},
	 "1*4 f*1 1*8 f*1 1*1 f*8 1*2"},
};

class cpu_choice_sequence : public testing::TestWithParam<sequence_case> {};

TEST_P(cpu_choice_sequence, decides_as_expected)
{
	const sequence_case &c = GetParam();

	EXPECT_EQ(played(c.machine), runs(c.ways));
}

INSTANTIATE_TEST_SUITE_P(cpu_choice, cpu_choice_sequence, testing::ValuesIn(sequence_cases),
			 vx_test::case_name{});

// A trial that cannot win any more is given up there and then: on a
// machine where running free costs three times as much, after a third of
// its answers.  One that wins takes them all.
TEST(cpu_choice, a_losing_trial_ends_as_soon_as_it_cannot_win)
{
	cpu_choice choice;
	const phase contended = {1, shared, loaded_across};
	int answers = 0;

	for (long cost : {alone, alone, alone, alone, shared})
		ASSERT_EQ(choice.after_stretch(cost), cpu_way::one_cpu);
	ASSERT_EQ(choice.after_stretch(shared), cpu_way::anywhere);
	EXPECT_EQ(tried(choice, contended, &answers), cpu_way::one_cpu);
	EXPECT_LT(answers, cpu_choice::trial_bits / 3);
	for (int i = 0; i < 7; i++)
		ASSERT_EQ(choice.after_stretch(shared), cpu_way::one_cpu);
	ASSERT_EQ(choice.after_stretch(shared), cpu_way::anywhere);
	EXPECT_EQ(tried(choice, {1, shared, across}, &answers), cpu_way::one_cpu);
	EXPECT_EQ(answers, cpu_choice::trial_bits);
	EXPECT_TRUE(choice.trying()) << "running free won: one CPU, where it now is, is tried at once";
}

// Under a neighbour that never leaves, trials stay rare however long the
// message: once the back-off is at its longest, one in last_spacing.
TEST(cpu_choice, trials_on_a_contended_cpu_stay_rare)
{
	std::string ways = played({{3, alone, across}, {20000, shared, loaded_across}});
	long trials = static_cast<long>(std::count(ways.begin(), ways.end(), 'f'));

	EXPECT_LE(trials, 10 + 20000 / cpu_choice::last_spacing) << ways.substr(0, 200);
	EXPECT_EQ(ways.back(), '1');
}

} // namespace
