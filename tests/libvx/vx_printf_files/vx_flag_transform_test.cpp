#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "failing_malloc.h"
#include "fd_capture.h"
#include "vx_printf_internal.h"

// Formats that printf's rules reject are fed to vx_printf on purpose: its
// own rules for them are what these tests check.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

using namespace vx::detail;

using namespace std::string_literals;

struct flags_case {
	const char *name;
	const char *format;
	std::function<int()> call;
	std::string out;
};

void PrintTo(const flags_case &c, std::ostream *os)
{
	*os << c.format;
}

// One row: vx_printf(format, args...) must write out and return its length.
template <class... Args>
flags_case row(const char *name, std::string out, const char *format, Args... args)
{
	return {name, format, [=] { return vx_printf(format, args...); }, std::move(out)};
}

class flags : public testing::TestWithParam<flags_case> {};

TEST_P(flags, writes_the_field_and_returns_its_bytes)
{
	const flags_case &c = GetParam();
	std::string out;
	int result = capture_stdout(c.call, out);

	EXPECT_EQ(out, c.out);
	EXPECT_EQ(result, static_cast<int>(c.out.size()));
}

void *ptr(long p)
{
	return reinterpret_cast<void *>(p);
}

const char *no_string = nullptr;

const flags_case flags_cases[] = {
	row("width", "   57", "%5d", 57),
	row("left", "57   |", "%-5d|", 57),
	row("zero_pad_negative", "-0057", "%05d", -57),
	row("precision_negative", "-005", "%.3d", -5),
	row("precision_turns_zero_flag_off", "    -005", "%08.3d", -5),
	row("plus_zero_pad", "+0005", "%+05d", 5),
	row("plus_negative", "-5", "%+d", -5),
	row("plus_only_signed", "5", "%+u", 5),
	row("space", " 5", "% d", 5),
	row("space_zero", " 0", "% d", 0),
	row("space_takes_a_pad_zero", " 0057", "% 05d", 57),
	row("space_takes_a_pad_zero_of_zero", " 0000", "% 05d", 0),
	row("space_left_keeps_width", " 57  |", "% -5d|", 57),
	row("space_precision", " 005", "% .3d", 5),
	row("space_unsigned", " 0", "% u", 0),
	row("space_hex", " ff", "% x", 255),
	row("space_right_padded_unchanged", "   57", "% 5d", 57),
	row("precision_zero_of_zero", "", "%.0d", 0),
	row("precision_zero_of_zero_padded", "     |", "%5.0d|", 0),
	row("left_wins_over_zero", "7    |", "%-05d|", 7),
	row("plus_precision", "+007", "%+.3d", 7),
	row("long_precision", "-0000000123", "%.10d", -123),
	row("sharp", "0xff", "%#x", 255),
	row("sharp_zero", "0x0", "%#x", 0),
	row("sharp_zero_pad", "0x0000ff", "%#08x", 255),
	row("sharp_zero_pad_upper", "0X0000FF", "%#08X", 255),
	row("sharp_left", "0xff    |", "%#-08x|", 255),
	row("sharp_precision", "0x000ff", "%#.5x", 255),
	row("sharp_precision_zero_of_zero", "0x", "%#.0x", 0),
	row("sharp_decimal", "0X5", "%#d", 5),
	row("sharp_pointer", "0x0Xff", "%#p", ptr(255)),
	row("nul", "\0"s, "%c", 0),
	row("nul_right", "  \0|"s, "%3c|", 0),
	row("nul_left", "\0  |"s, "%-3c|", 0),
	row("nul_zero_pad", "00\0"s, "%03c", 0),
	row("precision_zero_of_char_zero", "\0"s, "%.0c", '0'),
	row("string_precision", "ab|", "%.2s|", "abc"),
	row("string_precision_width", "   ab|", "%5.2s|", "abc"),
	row("null_string_precision", "(nu", "%.3s", no_string),
	row("string_zero_pad_moves_its_sign", "-00ab", "%05s", "-ab"),
	row("pointer_null", "0x0", "%p", no_string),
	row("pointer_width", "   0xff0|", "%8p|", ptr(0xff0)),
	row("percent_width", "    %|", "%5%|", 0),
	row("negative_star_width", "57   |", "%*d|", -5, 57),
	row("negative_star_width_string", "ab  |", "%*s|", -4, "ab"),
	row("negative_star_precision", "    7|", "%5.*d|", -3, 7),
	row("negative_star_precision_string", "|", "%.*s|", -1, "abc"),
	row("quote_flag", "567", "%'d", 567),
	row("long_zero_pad", "-00009223372036854775808", "%024ld", LONG_MIN),

	// The space never breaks a prefix: it goes in front of it, and takes
	// the place of a pad zero as for a plain number.
	row("space_sharp", " 0xff", "% #x", 255),
	row("space_sharp_zero_pad", " 0x000ff", "% #08x", 255),
	row("space_sharp_left", " 0xff   |", "% #-8x|", 255),
	row("space_sharp_signed", "0X-5", "% #d", -5),
	// Only padding is blanked, never a digit.
	row("space_left_zero", " 0   |", "% -5d|", 0),
	// The left-justified field gives back a pad space only for a blank it
	// put in front.
	row("space_left_negative", "-5   |", "% -5d|", -5),
	row("space_left_empty", " |", "% -.0d|", 0),
	// A NUL character keeps its byte behind a prefix.
	row("sharp_nul", "0X\0"s, "%#c", 0),
	row("sharp_char", "0XA", "%#c", 'A'),
	row("sharp_nul_padded", " 0X\0|"s, "%#4c|", 0),
	// Zero padding goes behind what was put in front.
	row("pointer_zero_pad", "0x0000ff", "%08p", ptr(255)),
	row("sharp_decimal_zero_pad", "0X0005", "%#06d", 5),
	row("sharp_plus_zero_pad", "0X+005", "%#+06d", 5),
	row("string_zero_pad_inner_sign", "000a-b", "%06s", "a-b"),
};

INSTANTIATE_TEST_SUITE_P(libvx, flags, testing::ValuesIn(flags_cases),
			 vx_test::case_name{});

// One generated conversion: its format and the arguments vx_printf takes.
struct generated {
	std::string format;
	std::vector<int> stars;
	char conversion;
	bool wide;
	long value;
	int width;	// magnitude of the field width, 0 for none
};

// Calls print(args...) with the stars and the value passed as the
// conversion reads them.  '%' reads no value; the extra one is ignored.
template <class Print>
int call(const generated &g, Print &&print)
{
	auto with_stars = [&](auto... stars) {
		switch (g.conversion) {
		case 'p':
			return print(stars..., ptr(g.value));
		case 'u':
		case 'x':
		case 'X':
			return g.wide ? print(stars..., static_cast<unsigned long>(g.value))
				      : print(stars..., static_cast<unsigned>(g.value));
		default:
			return g.wide ? print(stars..., g.value) : print(stars..., static_cast<int>(g.value));
		}
	};
	switch (g.stars.size()) {
	case 0:
		return with_stars();
	case 1:
		return with_stars(g.stars[0]);
	default:
		return with_stars(g.stars[0], g.stars[1]);
	}
}

struct generator {
	std::mt19937 rng{20240601};

	int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

	char from(const std::string &set) { return set[static_cast<size_t>(pick(static_cast<int>(set.size())))]; }

	// A width or precision: none, digits, or a star whose value may be
	// negative when negative is set.
	int part(generated &g, bool negative)
	{
		switch (pick(3)) {
		case 0:
			return -1;
		case 1: {
			int n = 1 + pick(30);
			g.format += std::to_string(n);
			return n;
		}
		default: {
			int n = negative ? pick(61) - 30 : pick(31);
			g.format += '*';
			g.stars.push_back(n);
			return std::abs(n);
		}
		}
	}

	// flags, conversions: the characters to draw from; own: also what only
	// this formatter means ('h' does not narrow, a negative precision).
	generated next(const std::string &flags, const std::string &conversions, bool own)
	{
		static const long values[] = {0, 1, -1, 5, -57, 255, '0', 'A', INT_MIN, INT_MAX, LONG_MIN, 0xff0};
		generated g{"%", {}, from(conversions), pick(2) == 0, values[pick(12)], 0};

		for (int n = pick(4); n > 0; n--)
			g.format += from(flags);
		g.width = std::max(0, part(g, true));
		if (pick(2)) {
			g.format += '.';
			if (pick(4))
				part(g, own);
		}
		g.format += std::string(g.wide ? "l" : own && !pick(3) ? "h" : "") + g.conversion;
		return g;
	}
};

std::string print_with_vx(const generated &g, int *result)
{
	std::string out;
	*result = capture_stdout([&] { return call(g, [&](auto... a) { return vx_printf(g.format.c_str(), a...); }); },
				 out);
	return out;
}

// Every flag, width and precision, with stars of both signs, on the
// integer and character conversions: the result is what was written, the
// field is never narrower than its width, and only a %c puts out a zero
// byte.  The sanitizer build checks that no combination reads or writes
// outside its text.
TEST(flags_fuzz, every_combination_is_sound)
{
	generator gen;

	for (int n = 0; n < 4000; n++) {
		generated g = gen.next("#0- +'", "diuxXcp%", true);
		int result;
		std::string out = print_with_vx(g, &result);

		ASSERT_EQ(result, static_cast<int>(out.size())) << g.format;
		ASSERT_GE(result, g.width) << g.format;
		if (g.conversion != 'c') {
			ASSERT_EQ(out.find('\0'), out.npos) << g.format;
		}
	}
}

// Where this formatter means the same as the C library (no '#', no blank
// on unsigned conversions, no 'h', no negative precision, and %c without
// precision, zero padding or 'l', a wide character there) the output must
// be the same.
TEST(flags_fuzz, agrees_with_the_c_library_where_they_mean_the_same)
{
	generator gen;

	for (int n = 0; n < 4000; n++) {
		bool is_signed = n % 2 == 0;
		generated g = gen.next(is_signed ? "0- +" : "0-+", is_signed ? "dic" : "uxX", false);
		if (g.conversion == 'c' && g.format.find_first_of("0.l") != g.format.npos)
			continue;
		char expected[128];
		int length = call(g, [&](auto... a) { return std::snprintf(expected, sizeof expected, g.format.c_str(), a...); });
		ASSERT_GE(length, 0) << g.format;
		int result;
		std::string out = print_with_vx(g, &result);

		ASSERT_EQ(out, std::string(expected, static_cast<size_t>(length))) << g.format;
		ASSERT_EQ(result, length) << g.format;
	}
}

struct transform_case {
	const char *flags;
	const char *raw;
	const char *type;
	std::string out;
};

void PrintTo(const transform_case &c, std::ostream *os)
{
	*os << c.flags << c.type << " of \"" << c.raw << '"';
}

// The bytes the driver writes for a field.
std::string laid_out(const field &f)
{
	const char *text = f.text.get();

	return std::string(f.lead, ' ') + std::string(text, f.head)
		+ std::string(f.precision_zeros + f.pad_zeros, '0')
		+ std::string(text + f.head, f.length - f.head) + std::string(f.trail, ' ');
}

// Runs the transform as the driver does: the flags word and type word stay
// with the caller, the text is handed over.
std::string transform(const transform_case &c, bool *failed)
{
	vx::owned_str s(vx_strdup(c.flags));
	vx::owned_str type(vx_strdup(c.type));
	vx::owned_str raw(vx_strdup(c.raw));

	*failed = true;
	if (!s || !type || !raw)
		return {};
	field f = vx_flag_transform(read_conversion(s.get(), type.get()), std::move(raw));
	if (!f.text)
		return {};
	*failed = false;
	return laid_out(f);
}

class flag_transform_failure : public testing::TestWithParam<transform_case> {};

// Every allocation point fails in turn: the transform then gives null and
// leaks nothing (LeakSanitizer checks the sanitizer build); once nothing
// fails it gives the whole text.
TEST_P(flag_transform_failure, gives_null_and_leaks_nothing)
{
	const transform_case &c = GetParam();
	bool failed = false;
	int points = for_each_malloc_failure([&] { transform(c, &failed); },
					     [&](int nth) { EXPECT_TRUE(failed) << "failure point " << nth; });
	EXPECT_GT(points, 3);
	EXPECT_EQ(transform(c, &failed), c.out);
	EXPECT_FALSE(failed);
}

const transform_case failure_cases[] = {
	{"% +#-12.3", "-5", "d", "0X-005      "},
	{"%#08", "ff", "p", "0x0X00ff"},
	{"% #-8.4", "ff", "x", " 0x00ff "},
	{"%#-4", "", "c", "0X\0 "s},
};

INSTANTIATE_TEST_SUITE_P(libvx, flag_transform_failure, testing::ValuesIn(failure_cases),
			 vx_test::case_name{});

// The blank, the sign and the prefix are counted with the precision's
// zeros, never cut off by them: the size says the whole field, even past
// what an int can count, for the driver to refuse.
TEST(flags_space, counts_the_blank_beside_the_widest_precision)
{
	char flags[] = "% .2147483647";
	char type[] = "d";
	field f = vx_flag_transform(read_conversion(flags, type), vx::owned_str(vx_strdup("5")));

	ASSERT_NE(f.text, nullptr);
	EXPECT_EQ(f.size(), size_t{INT_MAX} + 1);
	EXPECT_EQ(f.lead, 1u);
}

TEST(flags_allocation, every_failure_through_vx_printf_returns_minus_one)
{
	int result = 0;
	auto body = [&] {
		capture_fd(1, [&] { result = vx_printf("% #08x|%-3c|%+.3d|%#5p|%5%", 255, 0, 7, ptr(1)); });
	};
	int failures = for_each_malloc_failure(body, [&](int nth) { EXPECT_EQ(result, -1) << "malloc " << nth; });

	EXPECT_GT(failures, 10);
	EXPECT_EQ(result, 29);
}

} // namespace
