#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fd_capture.h"
#include "forked.h"
#include "libvx.h"

// The differences are fed to vx_printf on purpose: its own rules for them
// are what the second table checks.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

using vx_test::PrintTo;

// The parts of a field a row of the reference table is tried with.
enum part : unsigned {
	width_star = 1u << 0,		// '*' widths, negative ones too
	precision = 1u << 1,		// ".", ".0", ".3", ".*" of 2 and 0
	negative_precision = 1u << 2,	// ".*" of -3 (taken as none)
};

// One conversion of the reference table: every set of its flags, with
// every width and precision its parts allow, on every value.
struct reference_row {
	const char *name;
	const char *conversion;	// length modifiers and conversion character
	const char *flags;	// the flags tried, alone and together
	unsigned parts;
	std::function<void(const std::string &format, const std::vector<int> &stars)> check;
};

// vx_printf and snprintf with the stars and the value as the conversion
// takes them.
template <class T>
void compare(const std::string &format, const std::vector<int> &stars, T value)
{
	auto both = [&](auto... args) {
		char expected[512];
		int length = std::snprintf(expected, sizeof expected, format.c_str(), args...);
		ASSERT_GE(length, 0) << format;
		ASSERT_LT(length, static_cast<int>(sizeof expected)) << format;
		std::string out;
		int result = capture_stdout([&] { return vx_printf(format.c_str(), args...); }, out);
		EXPECT_EQ(out, std::string(expected, static_cast<size_t>(length)))
			<< format << " of " << testing::PrintToString(value);
		EXPECT_EQ(result, length) << format;
	};
	switch (stars.size()) {
	case 0:
		return both(value);
	case 1:
		return both(stars[0], value);
	default:
		return both(stars[0], stars[1], value);
	}
}

template <class T>
reference_row conversion_row(const char *name, const char *type, const char *flags, unsigned parts,
			     std::vector<T> values)
{
	return {name, type, flags, parts, [values](const std::string &format, const std::vector<int> &stars) {
			for (T value : values)
				compare(format, stars, value);
		}};
}

struct field_part {
	const char *text;
	std::vector<int> stars;
	unsigned needs;	// the part bit a row must have, 0 for none
};

const field_part widths[] = {
	{"", {}, 0}, {"1", {}, 0}, {"7", {}, 0}, {"*", {5}, width_star}, {"*", {-5}, width_star},
	{"*", {0}, width_star},
};

const field_part precisions[] = {
	{"", {}, 0}, {".", {}, precision}, {".0", {}, precision}, {".3", {}, precision},
	{".*", {2}, precision}, {".*", {0}, precision}, {".*", {-3}, negative_precision},
};

const int ints[] = {0, 1, -1, 57, INT_MIN, INT_MAX};
const unsigned uints[] = {0, 1, 255, 0x80000000u, UINT_MAX};
const unsigned nonzero_uints[] = {1, 8, 255, UINT_MAX};
const unsigned long ulongs[] = {0, 1, (1UL << 40) + 255, ULONG_MAX};
const long longs[] = {0, -1, LONG_MIN, LONG_MAX};

// Where this formatter means what the C library means: the documented
// differences (the second table) are left out by the flags and parts each
// row is tried with.  No '#' but on octal, and on hexadecimal of a number
// other than 0; no ' ' on unsigned conversions; no precision on %c and
// %p, no flag but '-' there; no negative precision on %s, none at all on
// a null one; 'h' only on values a short holds.
const reference_row reference_rows[] = {
	conversion_row("d", "d", "-0+ ", precision | width_star, std::vector<int>(std::begin(ints), std::end(ints))),
	conversion_row("i", "i", "-0+ ", precision | width_star, std::vector<int>(std::begin(ints), std::end(ints))),
	conversion_row("d_negative_precision", "d", "-+ ", precision | negative_precision | width_star,
		       std::vector<int>{0, 7, -7}),
	conversion_row("u", "u", "-0+", precision | negative_precision | width_star,
		       std::vector<unsigned>(std::begin(uints), std::end(uints))),
	conversion_row("x", "x", "-0", precision | negative_precision | width_star,
		       std::vector<unsigned>(std::begin(uints), std::end(uints))),
	conversion_row("X", "X", "-0", precision | width_star, std::vector<unsigned>(std::begin(uints), std::end(uints))),
	conversion_row("x_sharp", "x", "#-0", precision | width_star,
		       std::vector<unsigned>(std::begin(nonzero_uints), std::end(nonzero_uints))),
	conversion_row("X_sharp", "X", "#-0", precision, std::vector<unsigned>(std::begin(nonzero_uints), std::end(nonzero_uints))),
	conversion_row("o", "o", "#-0", precision | negative_precision | width_star,
		       std::vector<unsigned>(std::begin(uints), std::end(uints))),
	conversion_row("b", "b", "-0", precision | width_star, std::vector<unsigned>{0, 5, UINT_MAX}),
	conversion_row("c", "c", "-", width_star, std::vector<int>{'A', ' ', 0, 0x141}),
	conversion_row("s", "s", "-", precision | width_star, std::vector<const char *>{"", "a", "abc", "hello world"}),
	conversion_row("s_null", "s", "-", width_star, std::vector<const char *>{nullptr}),
	conversion_row("p", "p", "-", width_star, std::vector<void *>{reinterpret_cast<void *>(1),
		       reinterpret_cast<void *>(0xff0), reinterpret_cast<void *>(UINTPTR_MAX)}),
	conversion_row("ld", "ld", "-0+ ", precision | width_star, std::vector<long>(std::begin(longs), std::end(longs))),
	conversion_row("lld", "lld", "-+", precision, std::vector<long long>{LLONG_MIN, LLONG_MAX}),
	conversion_row("lu", "lu", "-0", precision | width_star, std::vector<unsigned long>(std::begin(ulongs), std::end(ulongs))),
	conversion_row("lx", "lx", "-0", precision, std::vector<unsigned long>(std::begin(ulongs), std::end(ulongs))),
	conversion_row("lo", "lo", "#-0", precision, std::vector<unsigned long>(std::begin(ulongs), std::end(ulongs))),
	conversion_row("zu", "zu", "-0", precision | width_star, std::vector<size_t>{0, 1, SIZE_MAX}),
	conversion_row("zd", "zd", "-0+ ", precision, std::vector<ssize_t>{-1, SSIZE_MAX}),
	conversion_row("zx", "zx", "-0", precision, std::vector<size_t>{0, SIZE_MAX}),
	conversion_row("jd", "jd", "-0+ ", precision | width_star, std::vector<intmax_t>{0, INTMAX_MIN, INTMAX_MAX}),
	conversion_row("ju", "ju", "-0", precision, std::vector<uintmax_t>{UINTMAX_MAX}),
	conversion_row("td", "td", "-0+ ", precision | width_star, std::vector<ptrdiff_t>{0, -1, PTRDIFF_MIN, PTRDIFF_MAX}),
	conversion_row("hd", "hd", "-0+ ", precision, std::vector<int>{0, -1, SHRT_MIN, SHRT_MAX}),
	conversion_row("lc", "lc", "-", width_star, std::vector<wint_t>{L'A', 0, 0x7f}),
	conversion_row("ls", "ls", "-", precision | width_star, std::vector<const wchar_t *>{L"", L"abc", L"hello world"}),
	// Only what the precision lets through is converted.
	conversion_row("ls_cut_before_non_ascii", "ls", "-", 0, std::vector<const wchar_t *>{L"ab\u20ac"}),
	conversion_row("ls_null", "ls", "-", width_star, std::vector<const wchar_t *>{nullptr}),
};

class printf_reference : public testing::TestWithParam<reference_row> {};

// Every subset of the row's flags, each with every width and precision.
TEST_P(printf_reference, writes_what_the_c_library_writes)
{
	const reference_row &row = GetParam();
	const std::string flags = row.flags;
	const bool cut = std::string(row.name) == "ls_cut_before_non_ascii";

	for (unsigned set = 0; set < 1u << flags.size(); set++) {
		std::string chosen;
		for (size_t i = 0; i < flags.size(); i++)
			if (set & 1u << i)
				chosen += flags[i];
		for (const field_part &width : widths)
			for (const field_part &precision : precisions) {
				if ((width.needs & ~row.parts) || (precision.needs & ~row.parts))
					continue;
				// Any precision turns '0' off, a negative one too.
				if (precision.needs == negative_precision && chosen.find('0') != chosen.npos)
					continue;
				std::vector<int> stars = width.stars;
				stars.insert(stars.end(), precision.stars.begin(), precision.stars.end());
				std::string format = "[%" + chosen + width.text + (cut ? ".2" : precision.text)
					+ row.conversion + "]";
				row.check(format, stars);
			}
	}
}

INSTANTIATE_TEST_SUITE_P(libvx, printf_reference, testing::ValuesIn(reference_rows), vx_test::case_name{});

struct difference_case {
	const char *name;
	std::function<int()> call;
	std::string output;	// what vx_printf writes; the C library's is in libvx(3)
	int result;
	int error;		// errno after a -1, 0 otherwise
};

// The output, the result and, for a -1, the errno of one row.
void expect_row(const difference_case &c)
{
	auto [out, result, error] = capture_call(c.call);

	EXPECT_EQ(out, c.output);
	EXPECT_EQ(result, c.result);
	if (c.result < 0) {
		EXPECT_EQ(error, c.error);
	}
}

class printf_difference : public testing::TestWithParam<difference_case> {};

TEST_P(printf_difference, writes_its_own_rule)
{
	expect_row(GetParam());
}

using namespace std::string_literals;

// vx_printf's own rules, a few cases each.  The table of differences in
// libvx(3) gives one example a rule, which vx_printf_grid_test.cpp checks
// with the rule itself.
const difference_case difference_cases[] = {
	{"sharp_on_decimal", [] { return vx_printf("%#d", 5); }, "0X5", 3, 0},
	{"sharp_on_char", [] { return vx_printf("%#c", 'A'); }, "0XA", 3, 0},
	{"sharp_on_string", [] { return vx_printf("%#s", "ab"); }, "0Xab", 4, 0},
	{"sharp_on_pointer", [] { return vx_printf("%#p", reinterpret_cast<void *>(255)); }, "0x0Xff", 6, 0},
	{"sharp_on_unsigned", [] { return vx_printf("%#u", 1); }, "0X1", 3, 0},
	{"sharp_on_unsigned_zero_pad", [] { return vx_printf("%#05u", 1); }, "0X001", 5, 0},
	{"sharp_on_percent", [] { return vx_printf("%#%"); }, "0X%", 3, 0},
	{"precision_on_pointer_ignored", [] { return vx_printf("%.5p", reinterpret_cast<void *>(1)); }, "0x1", 3, 0},
	{"precision_on_pointer_turns_zero_off", [] { return vx_printf("%08.5p", reinterpret_cast<void *>(1)); },
	 "     0x1", 8, 0},
	{"sharp_x_of_zero", [] { return vx_printf("%#x", 0); }, "0x0", 3, 0},
	{"sharp_x_precision_zero_of_zero", [] { return vx_printf("%#.0x", 0); }, "0x", 2, 0},
	{"sharp_b_of_zero", [] { return vx_printf("%#b", 0); }, "0b0", 3, 0},
	{"space_on_unsigned", [] { return vx_printf("% u", 5); }, " 5", 2, 0},
	{"space_on_hexadecimal", [] { return vx_printf("% x", 255); }, " ff", 3, 0},
	{"space_on_octal", [] { return vx_printf("% o", 8); }, " 10", 3, 0},
	{"zero_pads_a_string_behind_its_sign", [] { return vx_printf("%05s", "-ab"); }, "-00ab", 5, 0},
	{"zero_pads_a_char", [] { return vx_printf("%03c", 'A'); }, "00A", 3, 0},
	{"negative_precision_on_string", [] { return vx_printf("%.*s|", -1, "abc"); }, "|", 1, 0},
	{"negative_precision_turns_zero_off", [] { return vx_printf("%0*.*d", 5, -1, 42); }, "   42", 5, 0},
	{"precision_zero_of_char_zero", [] { return vx_printf("%.0c", '0'); }, "\0"s, 1, 0},
	{"precision_on_char", [] { return vx_printf("%.0c|", 'A'); }, "A|", 2, 0},
	{"h_does_not_narrow", [] { return vx_printf("%hd", 65541); }, "65541", 5, 0},
	{"hh_does_not_narrow", [] { return vx_printf("%hhd", 257); }, "257", 3, 0},
	{"plus_and_space_on_pointer", [] { return vx_printf("%+p|% p", reinterpret_cast<void *>(2),
						      reinterpret_cast<void *>(2)); }, "0x2|0x2", 7, 0},
	{"null_pointer", [] { return vx_printf("%p", nullptr); }, "0x0", 3, 0},
	{"null_string_cut", [] { return vx_printf("%.3s", static_cast<char *>(nullptr)); }, "(nu", 3, 0},
	{"null_wide_string_cut", [] { return vx_printf("%.3ls", static_cast<wchar_t *>(nullptr)); }, "(nu", 3, 0},
	{"star_then_digits_join", [] { return vx_printf("%*5d|", 1, 2); }, std::string(14, ' ') + "2|", 16, 0},
	{"star_zero_then_digits_is_the_zero_flag", [] { return vx_printf("%*5d", 0, 42); }, "00042", 5, 0},
	{"negative_star_then_digits_left_justifies", [] { return vx_printf("%*5d|", -1, 42); },
	 "42" + std::string(13, ' ') + "|", 16, 0},
	{"star_precision_then_digits_join", [] { return vx_printf("%.*5d", 1, 2); }, "000000000000002", 15, 0},
	{"padded_percent", [] { return vx_printf("%5%|"); }, "    %|", 6, 0},
	{"unknown_character_is_text", [] { return vx_printf("%q|%d", 5); }, "%q|5", 4, 0},
	{"lone_percent_at_end", [] { return vx_printf("abc%"); }, "abc%", 4, 0},
	{"field_without_conversion", [] { return vx_printf("ab%-5"); }, "ab", -1, EINVAL},
	{"field_before_unknown", [] { return vx_printf("%5q"); }, "", -1, EINVAL},
	{"positional", [] { return vx_printf("a%1$d", 5); }, "a", -1, EINVAL},
	{"e", [] { return vx_printf("a%e", 1.0); }, "a", -1, EINVAL},
	{"E", [] { return vx_printf("%E", 1.0); }, "", -1, EINVAL},
	{"f", [] { return vx_printf("%f", 1.0); }, "", -1, EINVAL},
	{"F", [] { return vx_printf("%F", 1.0); }, "", -1, EINVAL},
	{"g", [] { return vx_printf("%g", 1.0); }, "", -1, EINVAL},
	{"G", [] { return vx_printf("%G", 1.0); }, "", -1, EINVAL},
	{"a", [] { return vx_printf("%a", 1.0); }, "", -1, EINVAL},
	{"A", [] { return vx_printf("%A", 1.0); }, "", -1, EINVAL},
	{"long_double", [] { return vx_printf("%Lf", 1.0L); }, "", -1, EINVAL},
	{"n", [] {
		 int n = 0;
		 return vx_printf("ab%n", &n);
	 }, "ab", -1, EINVAL},
	{"m", [] { return vx_printf("x%m"); }, "x", -1, EINVAL},
	{"null_format", [] { return vx_printf(nullptr); }, "", -1, EINVAL},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_difference, testing::ValuesIn(difference_cases), vx_test::case_name{});

class printf_arguments_after : public testing::TestWithParam<difference_case> {};

// A conversion the compiler approves either takes its argument, so the
// ones after it get theirs, or stops the call before it writes anything
// of its own.
TEST_P(printf_arguments_after, get_their_own_argument)
{
	expect_row(GetParam());
}

const difference_case arguments_after_cases[] = {
	{"zu", [] { return vx_printf("n=%zu name=%s %d", size_t{7}, "abc", 5); }, "n=7 name=abc 5", 14, 0},
	{"zu_max", [] { return vx_printf("%zu|%s|%d", SIZE_MAX, "abc", 5); }, "18446744073709551615|abc|5", 26, 0},
	{"zd", [] { return vx_printf("%5zd|%s|%d", ssize_t{-3}, "abc", 5); }, "   -3|abc|5", 11, 0},
	{"jd", [] { return vx_printf("%jd|%s|%d", INTMAX_MIN, "abc", 5); }, "-9223372036854775808|abc|5", 26, 0},
	{"ju", [] { return vx_printf("%jx|%s|%d", UINTMAX_MAX, "abc", 5); }, "ffffffffffffffff|abc|5", 22, 0},
	{"td", [] { return vx_printf("%td|%s|%d", ptrdiff_t{-42}, "abc", 5); }, "-42|abc|5", 9, 0},
	{"o", [] { return vx_printf("[%o]|%s|%d", 15u, "after", 5); }, "[17]|after|5", 12, 0},
	{"lo", [] { return vx_printf("%#lo|%s|%d", 8UL, "abc", 5); }, "010|abc|5", 9, 0},
	{"b", [] { return vx_printf("%b|%s|%d", 5u, "abc", 5); }, "101|abc|5", 9, 0},
	{"lc", [] { return vx_printf("%lc|%s|%d", static_cast<wint_t>(L'x'), "abc", 5); }, "x|abc|5", 7, 0},
	{"C", [] { return vx_printf("%C|%s|%d", static_cast<wint_t>(L'x'), "abc", 5); }, "x|abc|5", 7, 0},
	{"ls", [] { return vx_printf("%ls|%s|%d", L"abc", "def", 5); }, "abc|def|5", 9, 0},
	{"S", [] { return vx_printf("%5S|%s|%d", L"abc", "def", 5); }, "  abc|def|5", 11, 0},
	{"a", [] { return vx_printf("x%a|%s|%d", 1.0, "abc", 5); }, "x", -1, EINVAL},
	{"lc_beyond_ascii", [] { return vx_printf("x%lc|%s|%d", 0x20acL, "abc", 5); }, "x\xac|abc|5", 8, 0},
	{"C_beyond_ascii", [] { return vx_printf("%C|%s|%d", static_cast<wint_t>(0x141), "abc", 5); },
	 "A|abc|5", 7, 0},
	{"qd", [] { return vx_printf("%qd|%s|%d", 5LL, "str", 7); }, "5|str|7", 7, 0},
	{"qi", [] { return vx_printf("%qi|%s|%d", -5LL, "str", 7); }, "-5|str|7", 8, 0},
	{"qo", [] { return vx_printf("%qo|%s|%d", 8ULL, "str", 7); }, "10|str|7", 8, 0},
	{"qu", [] { return vx_printf("%qu|%s", ULLONG_MAX, "str"); }, "18446744073709551615|str", 24, 0},
	{"qx", [] { return vx_printf("%qx|%s", 1ULL << 40, "str"); }, "10000000000|str", 15, 0},
	{"qX", [] { return vx_printf("%qX|%s|%d", 255ULL, "str", 7); }, "FF|str|7", 8, 0},
	{"qb", [] { return vx_printf("%qb|%s|%d", 5ULL, "str", 7); }, "101|str|7", 9, 0},
	{"qB", [] { return vx_printf("%#qB|%s|%d", 5ULL, "str", 7); }, "0B101|str|7", 11, 0},
	{"qn", [] {
		 long long n = 0;
		 return vx_printf("ab%qn|%s|%d", &n, "str", 7);
	 }, "ab", -1, EINVAL},
	{"ls_beyond_ascii", [] { return vx_printf("x%ls|%s", L"a\u20acb", "abc"); }, "x", -1, EILSEQ},
	{"ls_beyond_ascii_within_precision", [] { return vx_printf("%.2ls", L"a\u20acb"); }, "", -1, EILSEQ},
	{"ls_negative_wide_char", [] {
		 static const wchar_t negative[] = {L'a', static_cast<wchar_t>(-1), 0};
		 return vx_printf("%ls", negative);
	 }, "", -1, EILSEQ},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_arguments_after, testing::ValuesIn(arguments_after_cases),
			 vx_test::case_name{});

struct overflow_case {
	const char *name;
	std::function<int()> call;
	std::string output;
};

class printf_output_overflow : public testing::TestWithParam<overflow_case> {};

// What the process holds now, in KiB, as getrusage counts its peak.
long resident_kib()
{
	long pages = 0;
	long resident = 0;
	FILE *statm = std::fopen("/proc/self/statm", "r");
	if (!statm)
		return -1;
	int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
	std::fclose(statm);
	return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// An output longer than an int can count is known from the lengths before
// anything is built: -1 with EOVERFLOW, the words before it written, and
// the peak memory of the process, in a child of its own, grows by far
// less than the field would take.
TEST_P(printf_output_overflow, fails_before_building_the_field)
{
	const overflow_case &c = GetParam();
	forked child([&](forked &) {
		long before = resident_kib();
		auto [out, result, error] = capture_call(c.call);
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		long grown = usage.ru_maxrss - before;
		bool ok = before > 0 && result == -1 && error == EOVERFLOW && out == c.output
			&& grown < 64 * 1024;
		if (!ok)
			std::fprintf(stderr, "%s: result %d, errno %d, output \"%s\", peak grew by %ld KiB\n",
				     c.name, result, error, out.c_str(), grown);
		return ok;
	});

	EXPECT_EQ(child.finish(), 0);
}

const overflow_case output_overflow_cases[] = {
	{"plus_widest_precision", [] { return vx_printf("%+.2147483647d", 5); }, ""},
	{"space_widest_precision", [] { return vx_printf("% .2147483647d", 5); }, ""},
	{"sharp_widest_precision", [] { return vx_printf("%#.2147483647x", 255); }, ""},
	{"negative_widest_precision", [] { return vx_printf("%.2147483647d", -5); }, ""},
	{"long_min_widest_precision", [] { return vx_printf("%.2147483647ld", LONG_MIN); }, ""},
	{"star_widest_precision", [] { return vx_printf("%+.*d", INT_MAX, 5); }, ""},
	{"widest_field_after_text", [] { return vx_printf("ab%2147483647d", 5); }, "ab"},
	{"widest_field_after_a_conversion", [] { return vx_printf("%d%-2147483647s|", 7, "x"); }, "7"},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_output_overflow, testing::ValuesIn(output_overflow_cases),
			 vx_test::case_name{});

} // namespace
