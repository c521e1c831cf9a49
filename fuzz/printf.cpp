// vx_printf over formats from the fuzzer and arguments from fixed tables,
// its output captured in memory: the harness puts its own byte writer in
// place of the library's at link time, so no byte costs a system call.
//
// The input is the format, a zero byte, then one byte per argument that
// picks its value from the table for its kind.  The harness walks the
// format by the conversion grammar to learn which kind of argument each
// conversion takes, so every %s gets a real string; a format that would
// need more than MAX_ARGS arguments, or a width or precision above
// MAX_FIELD (which would only cost time), is skipped.  Every argument is
// passed as a 64-bit integer: the calling convention reads an int from the
// low half of such a slot and a pointer from the whole of it.
//
// Checked: the result counts exactly the bytes written, and is -1 exactly
// when a conversion cannot be made, with the errno that says why: EINVAL
// for the floating point conversions, n, m, no conversion character or a
// run of two or more modifiers with one beyond h and l in it, EOVERFLOW for a width or precision that an int cannot hold, EILSEQ for
// a wide character of a string that the C locale cannot write.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "libvx.h"
#include "model.h"
#include "vx_printf_internal.h"

static std::string captured;

bool vx::detail::put_byte(char c)
{
	captured += c;
	return true;
}

enum { MAX_ARGS = 16, MAX_FIELD = 256 };

static const int ints[] = {0, 1, -1, 57, -57, 255, 'A', 0x141, 65541, INT_MIN, INT_MAX};
static const int stars[] = {0, 1, 3, 10, -1, -3, -10, INT_MIN};
static const long longs[] = {0, 1, -1, LONG_MIN, LONG_MAX, (1L << 40) + 255};
static const char *const strings[] = {"", "abc", "-ab", "0", "hello world"};
static const wchar_t *const wide_strings[] = {L"", L"abc", L"a\u20acb", L"\u00e9", nullptr};

struct plan {
	long args[MAX_ARGS] = {};
	int count = 0;
	bool fails = false;
	int error = 0;	// the errno of the failure
};

static void fail(plan &p, int error)
{
	p.fails = true;
	p.error = error;
}

template <class T, size_t N>
static long pick(const T (&table)[N], const std::string &choices, int index)
{
	size_t choice = static_cast<size_t>(index) < choices.size()
		? static_cast<unsigned char>(choices[static_cast<size_t>(index)]) : 0;
	return (long)table[choice % N];	// a string goes as its address
}

// The number at flags[at]: digits, after a '-' that a negative star value
// gives a precision.  Saturated just past an int, so that a field too
// large stays too large however many digits follow.
static long field_value(const std::string &flags, size_t at)
{
	bool negative = at < flags.size() && flags[at] == '-';
	long value = 0;

	for (at += negative; at < flags.size() && in("0123456789", flags[at]); at++)
		value = std::min(value * 10 + (flags[at] - '0'), long{INT_MAX} + 2);
	return negative ? -value : value;
}

enum class fields { small, too_large_for_int, too_costly };

struct measured {
	fields size;
	std::optional<long> precision;
};

// The width follows the flag run (a negative star width has put its '-'
// there), the precision the '.'; both are read once the stars are filled.
static measured measure_fields(const std::string &flags)
{
	size_t at = 1;

	while (at < flags.size() && in("#0- +'I", flags[at]))
		at++;
	long width = field_value(flags, at);
	size_t dot = flags.find('.');
	long precision = dot == std::string::npos ? 0 : field_value(flags, dot + 1);
	std::optional<long> given;
	if (dot != std::string::npos)
		given = precision;
	if (width > INT_MAX || precision > INT_MAX || precision < INT_MIN)
		return {fields::too_large_for_int, given};
	if (width > MAX_FIELD || precision > MAX_FIELD)
		return {fields::too_costly, given};
	return {fields::small, given};
}

// Whether the wide string the choice picks fails within the precision.
static bool writes_non_ascii(const wchar_t *wide, std::optional<long> precision)
{
	if (!wide)
		return false;
	for (long i = 0; wide[i] && (!precision || *precision < 0 || i < *precision); i++)
		if (wide[i] < 0 || wide[i] > 0x7f)
			return true;
	return false;
}

// The argument a conversion takes, by its conversion character and
// whether a long modifier comes before it.
static bool take_argument(plan &p, const std::string &type, const std::string &choices,
			  std::optional<long> precision)
{
	char conversion = type.empty() ? '\0' : type.back();
	bool is_long = type.find_first_of("lqLzjtZ") != std::string::npos;
	long &arg = p.args[p.count];

	if (type.size() > 2 && type.find_first_of("qLzjtZ") != std::string::npos) {
		fail(p, EINVAL);
		return true;
	}
	if (conversion == '%')
		return true;
	if (!in("diouxXbBcsCSp", conversion)) {
		fail(p, EINVAL);
		return true;
	}
	if (p.count == MAX_ARGS)
		return false;
	if (conversion == 'S' || (conversion == 's' && is_long)) {
		arg = pick(wide_strings, choices, p.count);
		if (writes_non_ascii(reinterpret_cast<const wchar_t *>(arg), precision))
			fail(p, EILSEQ);
	} else if (conversion == 's')
		arg = pick(strings, choices, p.count);
	else if (in("dicC", conversion))
		arg = is_long ? pick(longs, choices, p.count) : pick(ints, choices, p.count);
	else
		arg = is_long || conversion == 'p' ? pick(longs, choices, p.count) : pick(ints, choices, p.count);
	p.count++;
	return true;
}

// One conversion word: its stars, then its own argument.
static bool plan_conversion(plan &p, const std::string &word, const std::string &choices)
{
	std::string flags = word.substr(0, model_type_start(word.c_str()));
	std::string type = word.substr(flags.size());
	size_t star;

	while ((star = flags.find('*')) != std::string::npos) {
		if (p.count == MAX_ARGS)
			return false;
		int value = static_cast<int>(pick(stars, choices, p.count));
		p.args[p.count++] = value;
		flags.replace(star, 1, std::to_string(value));
	}
	measured field = measure_fields(flags);
	switch (field.size) {
	case fields::too_large_for_int:
		fail(p, EOVERFLOW);
		return true;
	case fields::too_costly:
		return false;
	case fields::small:
		break;
	}
	return take_argument(p, type, choices, field.precision);
}

static bool make_plan(plan &p, const char *format, const std::string &choices)
{
	while (*format && !p.fails) {
		size_t length = model_word_length(format);
		std::string word(format, length);
		format += length;
		if (word.size() < 2 || word[0] != '%' || word[1] == '%')
			continue;
		if (!plan_conversion(p, word, choices))
			return false;
	}
	return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	std::string format = input.substr(0, input.find('\0'));
	std::string choices = format.size() < input.size() ? input.substr(format.size() + 1) : "";
	plan p;

	if (!make_plan(p, format.c_str(), choices))
		return 0;
	captured.clear();
	const long *a = p.args;
	errno = 0;
	int result = vx_printf(format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
			       a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
	if (p.fails ? result != -1 : result != static_cast<long>(captured.size()))
		std::abort();
	if (p.fails && errno != p.error)
		std::abort();
	return 0;
}
