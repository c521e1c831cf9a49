#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <cwchar>

#include <gtest/gtest.h>

#include "case_names.h"
#include "failing_malloc.h"
#include "failing_write.h"
#include "fd_capture.h"
#include "libvx.h"

// Formats that printf's rules reject are fed to vx_printf on purpose: its
// own rules for them are what these tests check.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

using vx_test::PrintTo;
using namespace std::string_literals;

struct printf_case {
	const char *name;
	std::function<int()> call;
	std::string output;
	int result;
};

class printf_driver : public testing::TestWithParam<printf_case> {};
class printf_conversion : public testing::TestWithParam<printf_case> {};

void expect_case(const printf_case &c)
{
	std::string out;
	int result = capture_stdout(c.call, out);

	EXPECT_EQ(out, c.output);
	EXPECT_EQ(result, c.result);
}

TEST_P(printf_driver, writes_words_and_returns_their_bytes)
{
	expect_case(GetParam());
}

TEST_P(printf_conversion, writes_the_converted_text)
{
	expect_case(GetParam());
}

const printf_case driver_cases[] = {
	{"literal", [] { return vx_printf("abc"); }, "abc", 3},
	{"empty_format", [] { return vx_printf(""); }, "", 0},
	{"null_format", [] { return vx_printf(nullptr); }, "", -1},
	{"doubled_percent", [] { return vx_printf("100%%"); }, "100%", 4},
	{"lone_percent_at_end", [] { return vx_printf("100%"); }, "100%", 4},
	{"percent_before_unknown", [] { return vx_printf("%q"); }, "%q", 2},
	{"three_percents", [] { return vx_printf("%%%"); }, "%%", 2},
	{"float_fails_after_literal", [] { return vx_printf("a%fb", 1.0); }, "a", -1},
	{"modifier_only", [] { return vx_printf("%hq"); }, "", -1},
	{"flags_at_end", [] { return vx_printf("%-5"); }, "", -1},
	{"flags_then_unknown", [] { return vx_printf("%-5y"); }, "", -1},
	{"second_dot_ends_word", [] { return vx_printf("%5.3.2d", 1); }, "", -1},
	{"e_fails", [] { return vx_printf("x%e", 1.0); }, "x", -1},
	{"g_fails", [] { return vx_printf("%g", 1.0); }, "", -1},
	{"n_fails", [] {
		 int n;
		 return vx_printf("ab%n", &n);
	 }, "ab", -1},
	{"mixed", [] { return vx_printf("%i|%s|%c", 1, "x", 66); }, "1|x|B", 5},
	{"every_flag_consumed", [] { return vx_printf("%'hld|", 5L); }, "5|", 2},
	{"text_around", [] { return vx_printf("<%d>%s", 42, "ok"); }, "<42>ok", 6},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_driver, testing::ValuesIn(driver_cases), vx_test::case_name{});

const printf_case conversion_cases[] = {
	{"h_does_not_narrow", [] { return vx_printf("%hd", 65541); }, "65541", 5},
	{"d_int_min", [] { return vx_printf("%d", INT_MIN); }, "-2147483648", 11},
	{"u_of_minus_one", [] { return vx_printf("%u", -1); }, "4294967295", 10},
	{"lu_of_minus_one", [] { return vx_printf("%lu", -1L); }, "18446744073709551615", 20},
	{"ld_long_min", [] { return vx_printf("%ld", LONG_MIN); }, "-9223372036854775808", 20},
	{"i_negative", [] { return vx_printf("%i", -7); }, "-7", 2},
	{"x_lower", [] { return vx_printf("%x", 255); }, "ff", 2},
	{"X_upper", [] { return vx_printf("%X", 255); }, "FF", 2},
	{"x_zero", [] { return vx_printf("%x", 0); }, "0", 1},
	{"x_takes_32_bits", [] { return vx_printf("%x", -1); }, "ffffffff", 8},
	{"lx_wide", [] { return vx_printf("%lx", (1L << 40) + 255); }, "100000000ff", 11},
	{"s_null", [] { return vx_printf("%s", static_cast<char *>(nullptr)); }, "(null)", 6},
	{"s_empty", [] { return vx_printf("[%s]", ""); }, "[]", 2},
	// A long modifier only widens the integer %c reads: its low byte is
	// the character, and for the NUL character one zero byte, behind the
	// prefix and the padding.
	{"lc_low_byte", [] { return vx_printf("%lc", 0x141L); }, "A", 1},
	{"lc_low_byte_of_negative", [] { return vx_printf("%lc", -190L); }, "B", 1},
	{"lc_nul", [] { return vx_printf("%lc|", 0L); }, "\0|"s, 2},
	{"lc_sharp_nul", [] { return vx_printf("%#lc|", 256L); }, "0X\0|"s, 4},
	{"lc_zero_sharp_precision_nul", [] { return vx_printf("%0#5.lc|", 256L); }, "  0X\0|"s, 6},
	{"C_low_byte", [] { return vx_printf("%C", static_cast<wint_t>(0x141)); }, "A", 1},
	{"q_is_long_long", [] { return vx_printf("%qd", LLONG_MIN); }, "-9223372036854775808", 20},
	{"h_is_ignored_for_c", [] { return vx_printf("%hc", 'q'); }, "q", 1},
	{"star_value_before_argument", [] { return vx_printf("%*d|%d", -5, 57, 8); }, "57   |8", 7},
	{"percent_uses_no_argument", [] { return vx_printf("%5%%d", 42); }, "    %42", 7},
	{"p_null", [] { return vx_printf("%p", nullptr); }, "0x0", 3},
	{"p", [] { return vx_printf("%p", reinterpret_cast<void *>(0xff0)); }, "0xff0", 5},
	{"star_width", [] { return vx_printf("%*d", 5, 57); }, "   57", 5},
	{"star_width_precision", [] { return vx_printf("%*.*d", 6, 3, 7); }, "   007", 6},
	{"c_of_nul_writes_one_zero_byte", [] { return vx_printf("%c", 0); }, std::string(1, '\0'), 1},
	{"precision_int_max", [] { return vx_printf("%.2147483647s|", "abc"); }, "abc|", 4},
	{"star_precision_int_min", [] { return vx_printf("%.*s|", INT_MIN, "abc"); }, "|", 1},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_conversion, testing::ValuesIn(conversion_cases), vx_test::case_name{});

class printf_field_overflow : public testing::TestWithParam<printf_case> {};

// A width or precision an int cannot hold is refused as the C library
// refuses it, never read as the number its low bits make.
TEST_P(printf_field_overflow, returns_minus_one_with_eoverflow)
{
	const printf_case &c = GetParam();
	auto [out, result, error] = capture_call(c.call);

	EXPECT_EQ(out, c.output);
	EXPECT_EQ(result, c.result);
	EXPECT_EQ(error, EOVERFLOW);
}

const printf_case overflow_cases[] = {
	{"width_two_pow_32_plus_5", [] { return vx_printf("%4294967301d", 1); }, "", -1},
	{"precision_two_pow_32_plus_3", [] { return vx_printf("%.4294967299d", 1); }, "", -1},
	{"width_int_max_plus_one", [] { return vx_printf("%2147483648d", 1); }, "", -1},
	{"string_precision_int_max_plus_one", [] { return vx_printf("%.2147483648s", "abc"); }, "", -1},
	{"twenty_digit_width", [] { return vx_printf("%99999999999999999999d", 1); }, "", -1},
	{"star_width_int_min", [] { return vx_printf("%*d", INT_MIN, 1); }, "", -1},
	{"negative_star_before_digits", [] { return vx_printf("%.*999999999d", -3, 1); }, "", -1},
	{"text_before_stays", [] { return vx_printf("ab%d%2147483648d", 7, 1); }, "ab7", -1},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_field_overflow, testing::ValuesIn(overflow_cases), vx_test::case_name{});

// A standard output that takes no more bytes, or none at all.
struct failing_output {
	const char *name;
	int (*open)();	// the descriptor to stand as standard output; null: none
	int error;	// errno of the write that fails
	const char *kept;	// what it holds afterwards; null: nothing to read back
};

class printf_write_failure : public testing::TestWithParam<failing_output> {};

// Room for three bytes and no more: a file sealed against growing.
int three_bytes_of_room()
{
	int fd = memfd_create("three", MFD_ALLOW_SEALING);
	if (fd >= 0 && (ftruncate(fd, 3) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_GROW) != 0)) {
		close(fd);
		return -1;
	}
	return fd;
}

// A failed write is a failure of the call: -1, not the count of bytes
// that went nowhere, and the bytes already taken stay where they went.
TEST_P(printf_write_failure, returns_minus_one)
{
	const failing_output &c = GetParam();
	int fd = c.open ? c.open() : -1;
	ASSERT_EQ(fd >= 0, c.open != nullptr);
	std::fflush(nullptr);
	int saved = dup(1);
	ASSERT_GE(saved, 0);
	ASSERT_EQ(fd >= 0 ? dup2(fd, 1) : close(1), fd >= 0 ? 1 : 0);

	errno = 0;
	int result = vx_printf("hello %d\n", 5);
	int error = errno;
	dup2(saved, 1);
	close(saved);

	EXPECT_EQ(result, -1);
	EXPECT_EQ(error, c.error);
	if (c.kept) {
		char kept[8] = {};
		EXPECT_GE(pread(fd, kept, sizeof kept - 1, 0), 0);
		EXPECT_STREQ(kept, c.kept);
	}
	if (fd >= 0)
		close(fd);
}

const failing_output failing_outputs[] = {
	{"dev_full", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC, nullptr},
	{"closed", nullptr, EBADF, nullptr},
	{"full_after_three_bytes", three_bytes_of_room, EPERM, "hel"},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_write_failure, testing::ValuesIn(failing_outputs), vx_test::case_name{});

// What the kernel may answer a write of standard output: a write that
// takes nothing without saying why, and the errors of a descriptor that is
// closed, a pipe with no reader, a full disk, a file at its size limit, a
// descriptor that would block.
struct write_answer {
	const char *name;
	ssize_t result;
	int error;	// errno of a failing answer
	int expected;	// the errno vx_printf leaves
};

class printf_write_answer : public testing::TestWithParam<write_answer> {};

// Whichever byte the kernel refuses, in literal text or in a field's
// padding or digits, the call returns -1 with errno set, and what came
// before that byte stays written.
TEST_P(printf_write_answer, returns_minus_one_with_errno_set)
{
	const write_answer &a = GetParam();
	const std::string whole = "hello     5\n";

	for (int nth : {0, 2, 8, 10}) {
		int refused = 0;
		captured_call seen = capture_call([&] {
			write_failure failure(1, nth, a.result, a.error);
			int result = vx_printf("hello %5d\n", 5);
			refused = failure.answered();
			return result;
		});
		EXPECT_EQ(refused, 1) << "byte " << nth;
		EXPECT_EQ(seen.result, -1) << "byte " << nth;
		EXPECT_EQ(seen.error, a.expected) << "byte " << nth;
		EXPECT_EQ(seen.out, whole.substr(0, static_cast<size_t>(nth))) << "byte " << nth;
	}
}

const write_answer write_answers[] = {
	{"takes_nothing", 0, 0, EIO},
	{"ebadf", -1, EBADF, EBADF},
	{"epipe", -1, EPIPE, EPIPE},
	{"enospc", -1, ENOSPC, ENOSPC},
	{"efbig", -1, EFBIG, EFBIG},
	{"eagain", -1, EAGAIN, EAGAIN},
};

INSTANTIATE_TEST_SUITE_P(libvx, printf_write_answer, testing::ValuesIn(write_answers), vx_test::case_name{});

// A write interrupted by a signal wrote nothing: it is made again, as
// often as it is interrupted, and the output is whole.
TEST(printf_write_interrupted, is_made_again)
{
	int interrupted = 0;
	captured_call seen = capture_call([&] {
		write_failure failure(1, 3, -1, EINTR, 5);
		int result = vx_printf("ab%-4dc", 7);
		interrupted = failure.answered();
		return result;
	});

	EXPECT_EQ(interrupted, 5);
	EXPECT_EQ(seen.out, "ab7   c");
	EXPECT_EQ(seen.result, 7);
}

// What /proc/meminfo says can still be had without swapping; 0 when it
// cannot be read.
size_t available_memory()
{
	std::ifstream meminfo("/proc/meminfo");
	std::string key;
	size_t kib = 0;
	while (meminfo >> key >> kib)
		if (key == "MemAvailable:")
			return kib * 1024;
		else
			meminfo.ignore(256, '\n');
	return 0;
}

#ifdef VX_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A format longer than an int can count: one buffer of it, written over
// from one case to the next.  A conversion that long (a run of 2^31 + 5
// flags) is refused before it is copied, with the text before it
// written; a literal that long is output an int cannot count, refused
// before a byte of it is written.
TEST(printf_huge_format, a_word_longer_than_int_max_fails_with_eoverflow)
{
	if (sanitized)
		GTEST_SKIP() << "the plain tree runs it: here its 2 GiB format is scanned five times slower, "
				"beside the plain tree's own copy";
	constexpr size_t run = size_t{INT_MAX} + 6;
	constexpr size_t size = run + 16;
	if (available_memory() < size + (size_t{512} << 20))
		GTEST_SKIP() << "needs about 2.5 GiB of available memory, "
			     << (available_memory() >> 20) << " MiB available";
	std::unique_ptr<char[]> format(new (std::nothrow) char[size]);
	if (!format)
		GTEST_SKIP() << "cannot allocate " << size << " bytes for the format";
	std::memcpy(format.get(), "ab%", 3);
	std::memset(format.get() + 3, '-', run);
	std::memcpy(format.get() + 3 + run, "d", 2);

	captured_call flags = capture_call([&] { return vx_printf(format.get(), 42); });
	EXPECT_EQ(flags.out, "ab");
	EXPECT_EQ(flags.result, -1);
	EXPECT_EQ(flags.error, EOVERFLOW);

	format[2] = '-';
	captured_call literal = capture_call([&] { return vx_printf(format.get(), 42); });
	EXPECT_EQ(literal.out, "");
	EXPECT_EQ(literal.result, -1);
	EXPECT_EQ(literal.error, EOVERFLOW);
}

TEST(printf_allocation, every_failure_returns_minus_one_and_leaks_nothing)
{
	int result = 0;
	auto body = [&] {
		capture_fd(1, [&] {
			result = vx_printf("a%5d|%*.*s|%lx|%c%%%p\n", 12, 3, -2, "str", 255L, 'z',
					   nullptr);
		});
	};
	int failures = for_each_malloc_failure(body, [&](int nth) {
		EXPECT_EQ(result, -1) << "malloc " << nth << " failed";
	});

	EXPECT_GT(failures, 10);
	EXPECT_GT(result, 0);
}

} // namespace
