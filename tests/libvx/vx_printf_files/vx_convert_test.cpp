#include <cctype>
#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "vx_printf_internal.h"

namespace {

using vx_test::PrintTo;

using namespace vx::detail;

// What the flags word gives once its stars are filled.
struct stars_field {
	int width = 0;
	std::optional<int> precision;
	bool left = false;

	bool operator==(const stars_field &) const = default;
};

void PrintTo(const stars_field &f, std::ostream *os)
{
	*os << "width " << f.width << (f.left ? " left" : "") << ", precision ";
	if (f.precision)
		*os << *f.precision;
	else
		*os << "none";
}

struct converted {
	std::optional<std::string> text;
	stars_field read;
};

// One conversion of the flags word and type word with the arguments given,
// as the driver makes it: star rounds, the record, then the raw text.
converted convert(const char *flags, const char *type, ...)
{
	vx::owned_str s(vx_strdup(flags));
	vx::owned_str text;
	converted got;
	va_list ap;

	va_start(ap, type);
	if (fill_stars(&ap, s)) {
		conversion record = read_conversion(s.get(), type);
		got.read = {record.width, record.precision, (record.flags & flag_left) != 0};
		if (record.kind)
			text = vx_convert(&ap, record);
	}
	va_end(ap);
	if (text)
		got.text = text.get();
	return got;
}

struct conversion_case {
	const char *name;
	std::function<converted()> call;
	std::optional<std::string> text;
	stars_field read;
};

class conversion : public testing::TestWithParam<conversion_case> {};

TEST_P(conversion, gives_the_raw_text_and_the_field)
{
	const conversion_case &c = GetParam();
	converted got = c.call();

	EXPECT_EQ(got.text, c.text);
	EXPECT_EQ(got.read, c.read);
}

const conversion_case conversion_cases[] = {
	{"star_width", [] { return convert("%*", "d", 5, 57); }, "57", {5, {}, false}},
	{"star_width_and_precision", [] { return convert("%*.*", "d", 6, 3, 7); }, "7", {6, 3, false}},
	{"negative_star_brings_minus", [] { return convert("%*", "d", -5, 57); }, "57", {5, {}, true}},
	{"star_after_flags", [] { return convert("%-0*.2", "x", 12, 255); }, "ff", {12, 2, true}},
	{"percent", [] { return convert("%5", "%"); }, "%", {5, {}, false}},
	{"p_null", [] { return convert("%", "p", nullptr); }, "0", {}},
	{"s_null", [] { return convert("%", "s", nullptr); }, "(null)", {}},
	{"c_of_nul_is_empty", [] { return convert("%", "c", 0); }, "", {}},
	// The order of the rule's set decides, not the order in the type word.
	{"d_before_c", [] { return convert("%", "cd", 65); }, "65", {}},
	{"u_before_x", [] { return convert("%", "xu", 255); }, "255", {}},
	{"f_fails", [] { return convert("%", "f", 1.0); }, std::nullopt, {}},
	{"modifiers_only_fail", [] { return convert("%", "hl"); }, std::nullopt, {}},
	{"empty_type_fails", [] { return convert("%5", ""); }, std::nullopt, {5, {}, false}},
	{"stars_filled_before_failing", [] { return convert("%*", "", 4); }, std::nullopt, {4, {}, false}},
};

INSTANTIATE_TEST_SUITE_P(libvx, conversion, testing::ValuesIn(conversion_cases),
			 vx_test::case_name{});

// The words next_word cuts from a format, each shown after specifier as
// its flags word, then '+' and its type word for a conversion.
std::vector<std::string> scan(const char *format)
{
	std::vector<std::string> words;

	for (;;) {
		auto [found, word] = next_word(&format);
		if (found != scan::word)
			return words;
		auto [kind, type] = specifier(word.get());
		words.push_back(kind == split::conversion ? std::string(word.get()) + "+" + type.get()
							  : word.get());
	}
}

struct scan_case {
	const char *format;
	std::vector<std::string> words;
};

void PrintTo(const scan_case &c, std::ostream *os)
{
	*os << '"' << c.format << '"';
}

class scanner : public testing::TestWithParam<scan_case> {};

TEST_P(scanner, cuts_words_and_splits_conversions)
{
	EXPECT_EQ(scan(GetParam().format), GetParam().words);
}

const scan_case scan_cases[] = {
	{"", {}},
	{"ab%5dcd", {"ab", "%5+d", "cd"}},
	{"%#0- +'12.*hlx", {"%#0- +'12.*+hlx"}},
	{"%*.*lu%", {"%*.*+lu", "%"}},
	{"%%x", {"%", "x"}},
	{"%-5y", {"%-5+", "y"}},
	{"%5.3.2d", {"%5.3+", ".2d"}},
	{"%hq", {"%+h", "q"}},
	// 'q' is a length modifier only before a conversion character.
	{"%qd", {"%+qd"}},
	{"%#hqx|", {"%#+hqx", "|"}},
	{"%q", {"%", "q"}},
	{"%qq|", {"%", "qq|"}},
	{"%5q", {"%5+", "q"}},
	{"%lq", {"%+l", "q"}},
	{"%ll%", {"%+ll%"}},
	{"%**d", {"%*+", "*d"}},
};

INSTANTIATE_TEST_SUITE_P(libvx, scanner, testing::ValuesIn(scan_cases),
			 [](const auto &row) {
				 std::string name = "f";
				 for (const char *p = row.param.format; *p; p++)
					 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
				 return name + "_" + std::to_string(row.index);
			 });

} // namespace
