#ifndef CASE_NAMES_H
#define CASE_NAMES_H

// Names and printing for the rows of parameterised test tables.  A row
// struct with a `name` member gets both by saying, in its test file's
// namespace,
//
//     using vx_test::PrintTo;
//
// and passing vx_test::case_name{} to INSTANTIATE_TEST_SUITE_P.

#include <ostream>
#include <string>

namespace vx_test {

template <class Row>
concept named_row = requires(const Row &row) { std::string(row.name); };

// The test's name: the row's name, or for a row without one its place in
// the table.
struct case_name {
	template <class Info>
	std::string operator()(const Info &info) const
	{
		if constexpr (named_row<decltype(info.param)>)
			return std::string(info.param.name);
		else
			return "case" + std::to_string(info.index);
	}
};

// What GoogleTest shows for a failing row: its name, not its bytes.  Found
// through the using-declaration beside the row's type; the constraint makes
// it win over GoogleTest's own catch-all printer.
template <class Row>
	requires named_row<Row>
void PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

} // namespace vx_test

#endif
