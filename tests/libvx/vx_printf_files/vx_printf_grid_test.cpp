#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "printf_grid.h"

namespace {

using namespace printf_grid;

// Standard output pointed at a pipe for a whole run: each call's bytes
// are read back at once, so a case costs no more than its own writes
// (to a pipe, the cheapest a write can be) and one read.  Nothing else may
// write to standard output meanwhile, so failures are gathered and
// reported once it is back.
class pipe_capture {
public:
	pipe_capture()
	{
		std::fflush(nullptr);
		saved_ = dup(1);
		if (saved_ < 0 || pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0 || dup2(ends_[1], 1) != 1)
			failed_ = true;
	}
	~pipe_capture()
	{
		if (saved_ >= 0) {
			dup2(saved_, 1);
			close(saved_);
		}
		close(ends_[0]);
		close(ends_[1]);
	}
	pipe_capture(const pipe_capture &) = delete;
	pipe_capture &operator=(const pipe_capture &) = delete;

	[[nodiscard]] bool failed() const { return failed_; }

	// What was written since the last call.
	std::string taken()
	{
		std::string out;
		char buffer[4096];
		ssize_t n;
		while ((n = read(ends_[0], buffer, sizeof buffer)) > 0)
			out.append(buffer, static_cast<size_t>(n));
		return out;
	}

private:
	int ends_[2] = {-1, -1};
	int saved_ = -1;
	bool failed_ = false;
};

pipe_capture *capture = nullptr;

// A grid case's output is a field of a few dozen bytes, far less than a
// pipe holds, so vx_printf never waits for the read.
outcome run_vx_into_capture(const grid_case &c)
{
	errno = 0;
	const int result = call_vx_printf(c);
	const int error = errno;
	return {capture->taken(), result, result < 0 ? error : 0, true};
}

// Runs body with standard output captured; false when it cannot be.
template <class Body>
bool with_capture(Body &&body)
{
	pipe_capture here;
	if (here.failed())
		return false;
	capture = &here;
	body();
	capture = nullptr;
	return true;
}

const rule_book &the_rules()
{
	static const rule_book book = read_rules(VX_LIBVX_PAGE);
	return book;
}

bool matches(const outcome &seen, const expectation &e)
{
	return seen.out == e.out && seen.result == e.result && (!e.error || seen.error == *e.error);
}

std::string shown(const expectation &e)
{
	return describe(outcome{e.out, e.result, e.error.value_or(0), true});
}

// Every row holds for its example: vx_printf writes the vx_printf column
// and glibc the printf column, the row covers its own example and is one
// that explains it.
std::vector<std::string> check_examples(const rule_book &book)
{
	std::vector<std::string> failures;
	const explainer why(book.rules, run_vx_into_capture);

	bool captured = with_capture([&] {
		for (size_t i = 0; i < book.rules.size(); i++) {
			const rule &r = book.rules[i];
			const std::string row = "row " + r.format + " (" + r.example_text + "): ";
			const outcome vx = run_vx_into_capture(r.example);
			if (!matches(vx, r.vx))
				failures.push_back(row + "vx_printf gives " + describe(vx) + ", the page " + shown(r.vx));
			const outcome c_library = run_c_library(r.example);
			if (r.c_library.checked && !matches(c_library, r.c_library))
				failures.push_back(row + "glibc gives " + describe(c_library) + ", the page "
						   + shown(r.c_library));
			if (!covers(r, r.example))
				failures.push_back(row + "does not cover its own example");
			std::vector<size_t> rows = why.explain(r.example, vx);
			if (agree(vx, c_library) || std::find(rows.begin(), rows.end(), i) == rows.end())
				failures.push_back(row + "is not what explains its example");
		}
	});
	if (!captured)
		failures.push_back("standard output cannot be captured");
	for (const same_as &s : same_as_rows) {
		bool on_page = false;
		for (const rule &r : book.rules)
			on_page = on_page || r.format == s.format;
		if (!on_page)
			failures.push_back(std::string("no row ") + s.format + " on the page, though the test knows it");
	}
	return failures;
}

TEST(printf_differences, each_row_holds_for_its_example)
{
	const rule_book &book = the_rules();
	ASSERT_EQ(book.error, "");

	for (const std::string &failure : check_examples(book))
		ADD_FAILURE() << failure;
}

// The sample make test runs, in shards that run side by side: each takes
// every n-th case of the grid from its own start, n a prime of its own, so
// that no shard keeps meeting the same value, width or flags (as a step
// that shares a factor with their counts would); together at least
// 100,000 cases (about 400,000).  Each also takes every format outside
// the grammar.
// VX_PRINTF_GRID=whole deals the whole grid to the shards instead, each
// case to the shard a hash of its index names, so that each shard still
// meets every kind of case.
constexpr size_t shard_strides[] = {1721, 1723, 1733, 1741};
constexpr size_t shards = std::size(shard_strides);

bool whole_grid()
{
	const char *asked = std::getenv("VX_PRINTF_GRID");
	return asked && std::string(asked) == "whole";
}

size_t dealt_to(size_t index)
{
	return static_cast<size_t>((uint64_t{index} * 0x9e3779b97f4a7c15u) >> 32) % shards;
}

std::vector<size_t> shard_of_grid(const grid &g, size_t shard)
{
	std::vector<size_t> indices;
	if (whole_grid()) {
		for (size_t i = 0; i < g.conversions(); i++)
			if (dealt_to(i) == shard)
				indices.push_back(i);
	} else {
		for (size_t i = shard; i < g.conversions(); i += shard_strides[shard])
			indices.push_back(i);
	}
	for (size_t i = g.conversions(); i < g.size(); i++)
		indices.push_back(i);
	return indices;
}

struct grid_run {
	size_t cases = 0;
	size_t differing = 0;
	std::vector<size_t> explained;		// by each row
	std::vector<std::string> unexplained;	// the first few
	size_t unexplained_count = 0;
	bool captured = false;
};

grid_run run_grid(const rule_book &book, const grid &g, const std::vector<size_t> &indices)
{
	grid_run run;
	const explainer why(book.rules, run_vx_into_capture);

	run.explained.assign(book.rules.size(), 0);
	run.captured = with_capture([&] {
		for (size_t index : indices) {
			const grid_case c = g.at(index);
			const outcome vx = run_vx_into_capture(c);
			const outcome c_library = run_c_library(c);
			run.cases++;
			if (agree(vx, c_library))
				continue;
			run.differing++;
			std::vector<size_t> rows = why.explain(c, vx);
			for (size_t row : rows)
				run.explained[row]++;
			if (rows.empty() && run.unexplained_count++ < 20)
				run.unexplained.push_back(describe(c) + ": vx_printf " + describe(vx) + ", glibc "
							  + describe(c_library));
		}
	});
	return run;
}

class printf_grid_sample : public testing::TestWithParam<size_t> {};

// Where vx_printf and glibc part on a case of the grid, a row of the table
// explains it; and every row explains some case, so that none stands on
// the page for a difference that is gone.
TEST_P(printf_grid_sample, every_difference_is_a_row_of_the_table)
{
	const rule_book &book = the_rules();
	ASSERT_EQ(book.error, "");
	const grid g;
	const std::vector<size_t> indices = shard_of_grid(g, GetParam());

	const grid_run run = run_grid(book, g, indices);
	ASSERT_TRUE(run.captured);

	std::printf("grid of %zu cases; this shard of %zu ran %zu, %zu where vx_printf and glibc differ\n", g.size(),
		    shards, run.cases, run.differing);
	for (size_t i = 0; i < book.rules.size(); i++)
		std::printf("%9zu  %s\n", run.explained[i], book.rules[i].format.c_str());
	EXPECT_GE(run.cases * shards, 100000u);
	EXPECT_EQ(run.unexplained_count, 0u);
	for (const std::string &u : run.unexplained)
		ADD_FAILURE() << "no row explains " << u;
	for (size_t i = 0; i < book.rules.size(); i++)
		EXPECT_GT(run.explained[i], 0u) << "row " << book.rules[i].format << " explains no case of the grid";
}

INSTANTIATE_TEST_SUITE_P(libvx, printf_grid_sample, testing::Range(size_t{0}, shards),
			 [](const testing::TestParamInfo<size_t> &shard) { return "shard" + std::to_string(shard.param); });

} // namespace
