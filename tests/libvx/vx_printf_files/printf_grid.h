#ifndef PRINTF_GRID_H
#define PRINTF_GRID_H

// vx_printf against the C library over a grid of conversions, and the table
// of differences in libvx(3) read as the rules that explain where the two
// part.  The page is the one list of rules: a row's Format is parsed into
// the conversions it covers, its Example is called, and its last two
// columns are what vx_printf and the C library must write for it.  A grid
// case on which the two differ must be covered by a row:
//
//  - a row under which vx_printf fails is proven by the failure itself
//    (-1, the row's errno, nothing written);
//  - a row that says vx_printf writes what it writes for a simpler
//    conversion (h taken away, stars joined with their digits, ...) is
//    proven by calling vx_printf on that conversion too: the two outputs
//    must be equal, and the simpler one must agree with the C library or
//    be explained in turn;
//  - any other row, where vx_printf lays out a text the C library has no
//    format for, is proven by its example alone.
//
// Shared by the test, which runs a sample of the grid, and a fuzz harness,
// which runs any case of it; each brings its own way to capture vx_printf's
// output.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libvx.h"

namespace printf_grid {

// ---- Arguments -------------------------------------------------------

enum class kind { none, int32, uint32, int64, uint64, pointer, real, long_real, count };

// One argument, passed as the type its kind names.  Integers are held as
// the value the conversion reads.
struct argument {
	kind type = kind::none;
	long integer = 0;
	const void *pointer = nullptr;
	double real = 0;
};

// Follows every grid conversion as "|%d": a conversion that took one
// argument too many or too few shows it in the output, as a number that
// is neither a value of the grid nor a star's.
constexpr int sentinel = 7;

// Where a %n would store the count.
inline long long count_target;

// The formats are made at run time, one of them from no conversion at all.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

// print(format, ints..., the value as its type, [sentinel]).  The star
// values come first, as the conversion takes them.
template <class Print, class... Ints>
int call_with_value(Print &&print, const char *format, const argument &value, bool with_sentinel, Ints... ints)
{
	auto go = [&](auto... v) {
		if (with_sentinel)
			return print(format, ints..., v..., sentinel);
		return print(format, ints..., v...);
	};
	switch (value.type) {
	case kind::none:
		return go();
	case kind::int32:
		return go(static_cast<int>(value.integer));
	case kind::uint32:
		return go(static_cast<unsigned>(value.integer));
	case kind::int64:
		return go(value.integer);
	case kind::uint64:
		return go(static_cast<unsigned long>(value.integer));
	case kind::pointer:
		return go(value.pointer);
	case kind::real:
		return go(value.real);
	case kind::long_real:
		return go(static_cast<long double>(value.real));
	case kind::count:
		count_target = 0;
		return go(&count_target);
	}
	return -1;
}

template <class Print>
int call(Print &&print, const char *format, const std::vector<int> &ints, const argument &value, bool with_sentinel)
{
	switch (ints.size()) {
	case 0:
		return call_with_value(print, format, value, with_sentinel);
	case 1:
		return call_with_value(print, format, value, with_sentinel, ints[0]);
	default:
		return call_with_value(print, format, value, with_sentinel, ints[0], ints[1]);
	}
}

#pragma GCC diagnostic pop

// ---- Cases -----------------------------------------------------------

constexpr const char flag_characters[] = "#0- +'I";
constexpr const char conversion_characters[] = "diouxXbBcCsSp%eEfFgGaAnm";
// Longest first, so that a format is read as the C library reads it.
inline const char *const modifiers_by_length[] = {"hh", "ll", "h", "l", "q", "L", "j", "z", "Z", "t"};
constexpr const char modifier_characters[] = "hlqLzjtZ";
// The modifiers beyond h and l: a run of two or more with one of these in
// it is no modifier of the C library's.
constexpr const char added_modifiers[] = "qLzjtZ";

inline bool in(const char *set, char c)
{
	return c && std::strchr(set, c);
}

// A conversion as written: width "", digits, "*" or "*" with digits;
// precision "", ".", "." with digits, ".*" or ".*" with digits.
struct directive {
	std::string flags;
	std::string width;
	std::string precision;
	std::string modifier;
	char conversion = 'd';
};

// A conversion with its stars and its argument, followed by the sentinel;
// or, for the few formats outside the grammar, a whole format.
struct grid_case {
	std::optional<directive> written;
	std::optional<int> width_star;
	std::optional<int> precision_star;
	argument value;
	std::string literal;		// the format when there is no conversion
	bool null_format = false;	// a null pointer as the format
	bool with_sentinel = true;
};

// A run of modifiers that reads 64 bits: an 'l' anywhere in a run of h
// and l widens it, and every modifier but h and hh reads 64 bits.
inline bool is_long_modifier(const std::string &modifier)
{
	return modifier.find_first_not_of('h') != std::string::npos;
}

// One modifier of the C library's, as against a run of them it has none
// for.
inline bool is_one_modifier(const std::string &modifier)
{
	for (const char *m : modifiers_by_length)
		if (modifier == m)
			return true;
	return false;
}

// A run of h and l that the C library has no modifier for: lh, hhh, lll...
inline bool is_unknown_run_of_h_and_l(const std::string &modifier)
{
	return modifier.size() >= 2 && modifier.find_first_not_of("hl") == std::string::npos
	       && !is_one_modifier(modifier);
}

// A run of two or more modifiers with one beyond h and l in it: Lld, zj, qq...
inline bool is_run_with_added_modifier(const std::string &modifier)
{
	return modifier.size() >= 2 && modifier.find_first_of(added_modifiers) != std::string::npos;
}

inline std::string format_of(const grid_case &c)
{
	if (!c.written)
		return c.literal;
	const directive &s = *c.written;
	return "%" + s.flags + s.width + s.precision + s.modifier + s.conversion + (c.with_sentinel ? "|%d" : "");
}

inline std::vector<int> stars_of(const grid_case &c)
{
	std::vector<int> stars;
	if (c.width_star)
		stars.push_back(*c.width_star);
	if (c.precision_star)
		stars.push_back(*c.precision_star);
	return stars;
}

// The precision a case asks for, stars filled in and joined with the
// digits after them as vx_printf joins them; empty for none.
inline std::optional<long> precision_value(const grid_case &c)
{
	const std::string &p = c.written->precision;
	if (p.empty())
		return std::nullopt;
	if (p.size() > 1 && p[1] == '*')
		return std::strtol((std::to_string(c.precision_star.value_or(0)) + p.substr(2)).c_str(), nullptr, 10);
	return std::strtol(p.c_str() + 1, nullptr, 10);
}

// Reads a format made of one conversion and nothing else; empty for any
// other text.
inline std::optional<directive> parse_directive(const std::string &text)
{
	directive s;
	size_t at = 1;
	auto digits = [&] {
		size_t from = at;
		while (at < text.size() && text[at] >= '0' && text[at] <= '9')
			at++;
		return text.substr(from, at - from);
	};

	if (text.empty() || text[0] != '%')
		return std::nullopt;
	while (at < text.size() && in(flag_characters, text[at]))
		s.flags += text[at++];
	if (at < text.size() && text[at] == '*')
		s.width = text[at++];
	s.width += digits();
	if (at < text.size() && text[at] == '.') {
		s.precision = text[at++];
		if (at < text.size() && text[at] == '*')
			s.precision += text[at++];
		s.precision += digits();
	}
	while (at < text.size() && in(modifier_characters, text[at]))
		s.modifier += text[at++];
	if (at + 1 != text.size() || !in(conversion_characters, text[at]))
		return std::nullopt;
	s.conversion = text[at];
	return s;
}

// ---- The grid --------------------------------------------------------

// A narrow text is padded with zeros, so that read as a wide one it still
// ends inside its array; a wide text read as a narrow one ends at its
// first zero byte.  Which way a modifier reads a string is then never a
// matter of memory, only of output.
alignas(wchar_t) inline char narrow_texts[][16] = {"", "abc", "-ab", "0", "hello world"};
inline const wchar_t *const wide_texts[] = {L"", L"abc", L"-ab", L"a\u20acb"};

inline argument integer(kind type, long value)
{
	return {type, value, nullptr, 0};
}

inline argument pointer(const void *p)
{
	return {kind::pointer, 0, p, 0};
}

// The edge values of each kind of argument, as the conversion reads them:
// zero, one, the extremes of the width read, a value beyond a short, a
// character beyond ASCII, null pointers and texts that hold a sign or a
// character the C locale cannot write.
inline std::vector<argument> values_for(char conversion, const std::string &modifier)
{
	const bool wide = is_long_modifier(modifier);
	std::vector<argument> values;
	auto integers = [&](kind type, std::initializer_list<long> list) {
		for (long v : list)
			values.push_back(integer(type, v));
	};

	if (in("di", conversion) && wide)
		integers(kind::int64, {0, 1, -1, 42, long{INT_MIN} - 1, LONG_MIN, LONG_MAX});
	else if (in("di", conversion))
		integers(kind::int32, {0, 1, -1, 42, 257, 65541, INT_MIN, INT_MAX});
	else if (in("ouxXbB", conversion) && wide)
		integers(kind::uint64, {0, 1, 255, (1L << 32) + 5, LONG_MIN, -1});
	else if (in("ouxXbB", conversion))
		integers(kind::uint32, {0, 1, 255, 65541, 0x80000000L, 0xffffffffL});
	else if (in("cC", conversion))
		integers(wide ? kind::int64 : kind::int32, {'A', 0, '0', ' ', 0x80, 0x141, -190});
	else if (conversion == 'S' || (conversion == 's' && wide)) {
		values.push_back(pointer(nullptr));
		for (const wchar_t *text : wide_texts)
			values.push_back(pointer(text));
	} else if (conversion == 's') {
		values.push_back(pointer(nullptr));
		for (const char *text : narrow_texts)
			values.push_back(pointer(text));
	} else if (conversion == 'p') {
		for (std::uintptr_t p : {std::uintptr_t{0}, std::uintptr_t{1}, std::uintptr_t{0xff0}, UINTPTR_MAX})
			values.push_back(pointer(reinterpret_cast<const void *>(p)));
	} else if (in("eEfFgGaA", conversion)) {
		bool long_double = modifier == "L" || modifier == "q" || modifier == "ll";
		values.push_back({long_double ? kind::long_real : kind::real, 0, nullptr, 1.0});
	} else if (conversion == 'n')
		values.push_back({kind::count, 0, nullptr, 0});
	else
		values.push_back({});
	return values;
}

struct field_part {
	const char *text;
	std::optional<int> star;
};

inline const field_part widths[] = {
	{"", {}}, {"1", {}}, {"6", {}}, {"*", 6}, {"*", -6}, {"*", 0}, {"*5", 1}, {"*5", 0}, {"*5", -1},
};

inline const field_part precisions[] = {
	{"", {}}, {".", {}}, {".0", {}}, {".2", {}}, {".7", {}}, {".*", 3}, {".*", 0}, {".*", -1}, {".*", INT_MIN},
	{".*5", 1}, {".*5", -1},
};

// No modifier, each one, every run of two and a sample of the runs of
// three: every run of h and l and every seventh of the others, so that
// each modifier stands at each place of some run.
inline std::vector<std::string> modifier_runs()
{
	std::vector<std::string> runs = {""};
	const std::string each = modifier_characters;
	for (char m : each)
		runs.emplace_back(1, m);
	for (char first : each)
		for (char second : each)
			runs.push_back({first, second});
	size_t other = 0;
	for (char first : each)
		for (char second : each)
			for (char third : each) {
				const std::string run = {first, second, third};
				if (!is_run_with_added_modifier(run) || other++ % 7 == 0)
					runs.push_back(run);
			}
	return runs;
}

// The formats outside the conversion grammar, with an argument each may
// take: the percent signs, an unknown character after the '%', a field
// or a modifier with no conversion after it, positional arguments and a
// null format.
inline std::vector<grid_case> formats_outside_the_grammar()
{
	std::vector<grid_case> formats;
	for (const char *text : {"%%", "100%%", "%y", "%5y", "%q", "%hq", "%5q", "%-5", "%.3", "%l", "abc%", "%1$d"}) {
		grid_case c;
		c.literal = text;
		c.with_sentinel = false;
		c.value = integer(kind::int32, 5);
		formats.push_back(c);
	}
	grid_case null_format;
	null_format.null_format = true;
	null_format.with_sentinel = false;
	formats.push_back(null_format);
	return formats;
}

// Every conversion character, every length modifier, every set of the
// flags, each width and precision above and each edge value of the
// argument the conversion reads; then the formats outside the grammar.
// A case is found by its index, so that a sample or a fuzzer can take any.
class grid {
public:
	grid()
	{
		for (const char *c = conversion_characters; *c; c++)
			for (const std::string &m : modifier_runs()) {
				blocks_.push_back({*c, m, values_for(*c, m), size_});
				size_ += fields * blocks_.back().values.size();
			}
		product_ = size_;
		outside_ = formats_outside_the_grammar();
		size_ += outside_.size();
	}

	static constexpr size_t flag_sets = size_t{1} << (sizeof flag_characters - 1);
	static constexpr size_t fields = flag_sets * std::size(widths) * std::size(precisions);

	[[nodiscard]] size_t size() const { return size_; }
	// The cases made of one conversion; the formats outside the grammar
	// come after them.
	[[nodiscard]] size_t conversions() const { return product_; }

	[[nodiscard]] grid_case at(size_t index) const
	{
		if (index >= product_)
			return outside_[(index - product_) % outside_.size()];
		auto after = std::upper_bound(blocks_.begin(), blocks_.end(), index,
					      [](size_t i, const block &b) { return i < b.first; });
		const block &in_block = *(after - 1);
		size_t local = index - in_block.first;
		grid_case c;
		c.value = in_block.values[local % in_block.values.size()];
		local /= in_block.values.size();
		const field_part &precision = precisions[local % std::size(precisions)];
		local /= std::size(precisions);
		const field_part &width = widths[local % std::size(widths)];
		local /= std::size(widths);
		directive s;
		for (size_t i = 0; flag_characters[i]; i++)
			if (local & size_t{1} << i)
				s.flags += flag_characters[i];
		s.width = width.text;
		s.precision = precision.text;
		s.modifier = in_block.modifier;
		s.conversion = in_block.conversion;
		c.written = s;
		c.width_star = width.star;
		c.precision_star = precision.star;
		return c;
	}

private:
	struct block {
		char conversion;
		std::string modifier;
		std::vector<argument> values;
		size_t first;
	};
	std::vector<block> blocks_;
	std::vector<grid_case> outside_;
	size_t product_ = 0;
	size_t size_ = 0;
};

// ---- Outcomes --------------------------------------------------------

struct outcome {
	std::string out;
	int result = 0;
	int error = 0;		// errno after a -1
	bool run = true;	// false: not called (the C library on a null format)
};

inline bool operator==(const outcome &a, const outcome &b)
{
	return a.out == b.out && a.result == b.result && (a.result >= 0 || a.error == b.error);
}

using vsnprintf_function = int (*)(char *, size_t, const char *, va_list);

// The C library's own vsnprintf.  A sanitizer puts one of its own in
// front of it, which reads the format first by its own rules and stops
// the process on one it does not know (%#%, say); the library's is looked
// up in the library itself.
inline vsnprintf_function c_library_vsnprintf()
{
	static const vsnprintf_function found = [] {
		void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
		void *symbol = libc ? dlsym(libc, "vsnprintf") : nullptr;
		return symbol ? reinterpret_cast<vsnprintf_function>(symbol) : &std::vsnprintf;
	}();
	return found;
}

inline int c_library_snprintf(char *buffer, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int result = c_library_vsnprintf()(buffer, size, format, ap);
	va_end(ap);
	return result;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

inline outcome run_c_library(const grid_case &c)
{
	if (c.null_format)
		return {"", 0, 0, false};
	char buffer[512];
	const std::string format = format_of(c);
	errno = 0;
	int result = call([&](const char *f, auto... a) { return c_library_snprintf(buffer, sizeof buffer, f, a...); },
			  format.c_str(), stars_of(c), c.value, c.with_sentinel);
	int error = errno;
	if (result < 0)
		return {"", result, error, true};
	return {std::string(buffer, std::min(sizeof buffer - 1, static_cast<size_t>(result))), result, 0, true};
}

// Calls vx_printf on the case, its output going wherever the caller has
// pointed standard output.
inline int call_vx_printf(const grid_case &c)
{
	const std::string format = format_of(c);
	return call([](const char *f, auto... a) { return vx_printf(f, a...); },
		    c.null_format ? nullptr : format.c_str(), stars_of(c), c.value, c.with_sentinel);
}

#pragma GCC diagnostic pop

// The same output, or the same failure with nothing of it written.
inline bool agree(const outcome &vx, const outcome &c_library)
{
	if (!c_library.run)
		return false;
	if (c_library.result >= 0)
		return vx.out == c_library.out && vx.result == c_library.result;
	return vx.result == -1 && vx.error == c_library.error && vx.out.empty();
}

// ---- The rules, read from libvx(3) -----------------------------------

enum class width_form { any, given, star_digits };
enum class precision_form { any, given, zero, star, star_digits };
enum class condition { none, zero, null, char_zero, beyond_ascii, negative_star };
// H: a run of h and l the C library has no modifier for; M: a run of two
// or more modifiers with one beyond h and l in it.
enum class run_form { none, of_h_and_l, with_added };

// One form of a row's Format: a conversion with at least these flags and
// this width, precision and modifier, and one of these conversion
// characters (any, when none is named); or a whole format that matches
// itself alone.
struct pattern {
	std::optional<std::string> literal;
	std::string flags;
	width_form width = width_form::any;
	precision_form precision = precision_form::any;
	std::string modifier;		// "h" covers "hh", "l" every one that reads 64 bits
	run_form run = run_form::none;	// in place of a modifier
	std::string conversions;
};

// A column that says what a call writes; a description in italics, or
// no text at all, says something a test cannot check.
struct expectation {
	bool checked = true;
	std::string out;
	int result = 0;
	std::optional<int> error;
};

struct rule {
	std::string format;	// the Format column, as the page writes it (unescaped)
	std::vector<pattern> patterns;
	condition when = condition::none;
	std::string example_text;
	grid_case example;
	expectation vx;
	expectation c_library;
	int fails_with = 0;	// the errno of a row under which vx_printf fails
};

struct errno_name {
	const char *name;
	int value;
};

inline const errno_name errno_names[] = {
	{"EINVAL", EINVAL}, {"EILSEQ", EILSEQ}, {"EOVERFLOW", EOVERFLOW}, {"ENOMEM", ENOMEM},
};

// The conditions a Format may end in, as the page writes them.
struct condition_name {
	const char *suffix;
	condition value;
};

inline const condition_name condition_names[] = {
	{" of 0", condition::zero}, {" of NULL", condition::null}, {" of '0'", condition::char_zero},
	{" beyond ASCII", condition::beyond_ascii}, {" with * < 0", condition::negative_star},
};

// The page's escapes as the table uses them, and its space marker.
struct escape {
	const char *roff;
	const char *text;
};

inline const escape escapes[] = {
	{"\\*(VS", " "}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""},
	{"\\fI", ""}, {"\\fB", ""}, {"\\fR", ""}, {"\\fP", ""},
};

// The text of a cell; empty when it holds an escape the table does not
// use, which the test cannot know the meaning of.
inline std::optional<std::string> unescape(const std::string &cell)
{
	std::string text;
	for (size_t at = 0; at < cell.size();) {
		if (cell[at] != '\\') {
			text += cell[at++];
			continue;
		}
		const escape *known = nullptr;
		for (const escape &e : escapes)
			if (cell.compare(at, std::strlen(e.roff), e.roff) == 0)
				known = &e;
		if (!known)
			return std::nullopt;
		text += known->text;
		at += std::strlen(known->roff);
	}
	return text;
}

inline bool ends_with(const std::string &text, const std::string &end)
{
	return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads "%#.0[xXbB]" and the like; empty when the text is not of that form.
inline std::optional<pattern> parse_conversion_pattern(const std::string &text)
{
	pattern p;
	size_t at = 1;
	auto next_is = [&](const char *s) { return text.compare(at, std::strlen(s), s) == 0; };

	if (text.empty() || text[0] != '%')
		return std::nullopt;
	while (at < text.size() && in(flag_characters, text[at]))
		p.flags += text[at++];
	if (next_is("*N")) {
		p.width = width_form::star_digits;
		at += 2;
	} else if (next_is("N")) {
		p.width = width_form::given;
		at++;
	}
	if (next_is(".*N")) {
		p.precision = precision_form::star_digits;
		at += 3;
	} else if (next_is(".*")) {
		p.precision = precision_form::star;
		at += 2;
	} else if (next_is(".0")) {
		p.precision = precision_form::zero;
		at += 2;
	} else if (next_is(".N")) {
		p.precision = precision_form::given;
		at += 2;
	}
	if (next_is("H")) {
		p.run = run_form::of_h_and_l;
		at++;
	} else if (next_is("M")) {
		p.run = run_form::with_added;
		at++;
	} else
		for (const char *m : modifiers_by_length)
			if (next_is(m)) {
				p.modifier = m;
				at += p.modifier.size();
				break;
			}
	if (next_is("[")) {
		size_t close = text.find(']', at);
		if (close == std::string::npos)
			return std::nullopt;
		p.conversions = text.substr(at + 1, close - at - 1);
		at = close + 1;
	} else if (at < text.size())
		p.conversions = text.substr(at++, 1);
	// A modifier is always followed by its conversion character.
	if (at != text.size() || (p.conversions.empty() && !p.modifier.empty()))
		return std::nullopt;
	for (char c : p.conversions)
		if (!in(conversion_characters, c))
			return std::nullopt;
	return p;
}

inline std::vector<std::string> split(const std::string &text, const std::string &separator)
{
	std::vector<std::string> parts;
	size_t from = 0;
	for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
		parts.push_back(text.substr(from, at - from));
	parts.push_back(text.substr(from));
	return parts;
}

// What the rules' examples point to: their texts live as long as the rules.
struct rule_book {
	std::vector<rule> rules;
	std::deque<std::string> narrow;
	std::deque<std::wstring> wide;
	std::string error;	// why the page could not be read as rules
};

inline bool parse_argument(rule_book &book, const std::string &text, argument *arg)
{
	char *end = nullptr;
	if (text == "NULL") {
		*arg = pointer(nullptr);
	} else if (text == "&n") {
		*arg = {kind::count, 0, nullptr, 0};
	} else if (text.rfind("(void *)", 0) == 0) {
		*arg = pointer(reinterpret_cast<const void *>(std::strtoul(text.c_str() + 8, &end, 0)));
	} else if (text.size() >= 3 && text.rfind("L\"", 0) == 0 && text.back() == '"') {
		std::string inner = text.substr(2, text.size() - 3);
		book.wide.emplace_back(inner.begin(), inner.end());
		*arg = pointer(book.wide.back().c_str());
	} else if (text.size() >= 2 && text[0] == '"' && text.back() == '"') {
		book.narrow.push_back(text.substr(1, text.size() - 2));
		*arg = pointer(book.narrow.back().c_str());
	} else if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') {
		*arg = integer(kind::int32, text[1]);
	} else if (text.find('.') != std::string::npos) {
		*arg = {kind::real, 0, nullptr, std::strtod(text.c_str(), &end)};
	} else {
		long value = std::strtol(text.c_str(), &end, 0);
		bool is_long = *end == 'L';
		*arg = integer(is_long ? kind::int64 : kind::int32, value);
		end += is_long;
	}
	return !end || *end == '\0';
}

// "%0*.*d, 5, -1, 42": the format, the stars' values, then the argument.
inline bool parse_example(rule_book &book, const std::string &text, grid_case *example)
{
	std::vector<std::string> parts = split(text, ", ");
	grid_case c;
	c.with_sentinel = false;
	c.null_format = parts[0] == "NULL";
	c.literal = parts[0];
	c.written = parse_directive(parts[0]);
	std::vector<argument> args;
	for (size_t i = 1; i < parts.size(); i++) {
		args.emplace_back();
		if (!parse_argument(book, parts[i], &args.back()))
			return false;
	}
	const bool takes_value = !c.written || !in("%m", c.written->conversion);
	if (takes_value && !args.empty()) {
		c.value = args.back();
		args.pop_back();
	}
	auto star = [&](std::optional<int> *to) {
		if (args.empty() || args.front().type != kind::int32)
			return false;
		*to = static_cast<int>(args.front().integer);
		args.erase(args.begin());
		return true;
	};
	if (c.written && !c.written->width.empty() && c.written->width[0] == '*' && !star(&c.width_star))
		return false;
	if (c.written && c.written->precision.size() > 1 && c.written->precision[1] == '*' && !star(&c.precision_star))
		return false;
	*example = c;
	return args.empty();
}

// "0x0", "nothing", "a zero byte", "-1, EINVAL", each maybe marked " (u)";
// "(u)" alone or a description in italics is not checked.
inline bool parse_expectation(const std::string &cell, expectation *e)
{
	std::optional<std::string> unescaped = unescape(cell);
	if (!unescaped)
		return false;
	std::string text = *unescaped == "(u)" ? "" : *unescaped;
	if (ends_with(text, " (u)"))
		text.erase(text.size() - 4);
	if (text.empty() || cell.rfind("\\fI", 0) == 0) {
		e->checked = false;
		return true;
	}
	if (text == "-1" || text.rfind("-1, ", 0) == 0) {
		e->result = -1;
		for (const errno_name &n : errno_names)
			if (text == std::string("-1, ") + n.name)
				e->error = n.value;
		return text == "-1" || e->error.has_value();
	}
	if (text == "nothing")
		text.clear();
	else if (text == "a zero byte")
		text = std::string(1, '\0');
	e->out = text;
	e->result = static_cast<int>(text.size());
	return true;
}

inline bool parse_format_cell(const std::string &cell, rule *r)
{
	std::optional<std::string> unescaped = unescape(cell);
	if (!unescaped)
		return false;
	std::string text = *unescaped;
	for (const condition_name &c : condition_names)
		if (ends_with(text, c.suffix)) {
			r->when = c.value;
			text.erase(text.size() - std::strlen(c.suffix));
			break;
		}
	r->format = *unescaped;
	for (const std::string &form : split(text, ", ")) {
		std::optional<pattern> p = parse_conversion_pattern(form);
		if (!p) {
			p = pattern{};
			p->literal = form;
		}
		r->patterns.push_back(*p);
	}
	return !text.empty();
}

// The rows of the table under DIFFERENCES FROM THE C LIBRARY: Format,
// Example, vx_printf, printf, each cell separated by a tab.
inline rule_book read_rules(const std::string &page)
{
	rule_book book;
	std::ifstream in_page(page);
	std::string line;
	bool in_section = false;
	bool in_table = false;
	bool in_rows = false;

	if (!in_page) {
		book.error = "cannot read " + page;
		return book;
	}
	while (std::getline(in_page, line)) {
		if (line.rfind(".SH", 0) == 0)
			in_section = line == ".SH DIFFERENCES FROM THE C LIBRARY";
		else if (in_section && line == ".TS")
			in_table = true;
		else if (in_table && line == ".TE")
			break;
		else if (in_table && line == "_")
			in_rows = true;
		else if (in_rows) {
			std::vector<std::string> cells = split(line, "\t");
			rule r;
			std::optional<std::string> example = cells.size() == 4 ? unescape(cells[1]) : std::nullopt;
			if (!example || !parse_format_cell(cells[0], &r) || !parse_example(book, *example, &r.example)
			    || !parse_expectation(cells[2], &r.vx) || !parse_expectation(cells[3], &r.c_library)
			    || !r.vx.checked) {
				book.error = "cannot read the row: " + line;
				return book;
			}
			r.example_text = *example;
			r.fails_with = r.vx.result < 0 ? r.vx.error.value_or(0) : 0;
			book.rules.push_back(r);
		}
	}
	if (book.rules.empty())
		book.error = "no table of differences in " + page;
	return book;
}

// ---- Which rows cover a case -----------------------------------------

// A named modifier covers that one modifier alone ("h" hh as well, "l"
// each that reads 64 bits), never a run; none named covers any.
inline bool covers_modifier(const pattern &p, const std::string &modifier)
{
	switch (p.run) {
	case run_form::of_h_and_l:
		return is_unknown_run_of_h_and_l(modifier);
	case run_form::with_added:
		return is_run_with_added_modifier(modifier);
	case run_form::none:
		break;
	}
	if (p.modifier.empty())
		return true;
	if (!is_one_modifier(modifier))
		return false;
	return p.modifier == "l" ? is_long_modifier(modifier) : modifier.rfind(p.modifier, 0) == 0;
}

inline bool covers(const pattern &p, const grid_case &c)
{
	if (p.literal)
		return !c.written && (c.null_format ? *p.literal == "NULL" : *p.literal == c.literal);
	if (!c.written)
		return false;
	const directive &s = *c.written;
	for (char f : p.flags)
		if (s.flags.find(f) == std::string::npos)
			return false;
	switch (p.width) {
	case width_form::any:
		break;
	case width_form::given:
		if (s.width.empty())
			return false;
		break;
	case width_form::star_digits:
		if (s.width.size() < 2 || s.width[0] != '*')
			return false;
		break;
	}
	switch (p.precision) {
	case precision_form::any:
		break;
	case precision_form::given:
		if (s.precision.empty())
			return false;
		break;
	case precision_form::zero:
		if (precision_value(c) != 0)
			return false;
		break;
	case precision_form::star:
		if (s.precision != ".*")
			return false;
		break;
	case precision_form::star_digits:
		if (s.precision.size() < 3 || s.precision[1] != '*')
			return false;
		break;
	}
	if (!covers_modifier(p, s.modifier))
		return false;
	return p.conversions.empty() || p.conversions.find(s.conversion) != std::string::npos;
}

inline bool holds(condition when, const grid_case &c)
{
	switch (when) {
	case condition::none:
		return true;
	case condition::zero:
		return c.value.type != kind::pointer && c.value.integer == 0;
	case condition::null:
		return c.value.type == kind::pointer && !c.value.pointer;
	case condition::char_zero:
		return c.value.integer == '0';
	case condition::beyond_ascii:
		return static_cast<uint32_t>(c.value.integer) > 0x7f;
	case condition::negative_star:
		return c.precision_star && *c.precision_star < 0;
	}
	return false;
}

inline bool covers(const rule &r, const grid_case &c)
{
	if (!holds(r.when, c))
		return false;
	for (const pattern &p : r.patterns)
		if (covers(p, c))
			return true;
	return false;
}

// ---- Rows that say "as another conversion" ---------------------------

inline void erase_flags(directive &s, const char *flags)
{
	std::string kept;
	for (char f : s.flags)
		if (!in(flags, f))
			kept += f;
	s.flags = kept;
}

inline void drop_precision(grid_case &c)
{
	c.written->precision.clear();
	c.precision_star.reset();
}

// A width star's value and the digits after it make one number, its '-'
// the '-' flag and its leading zero the '0' flag, as a printf format
// writes them.
inline void join_width(grid_case &c)
{
	directive &s = *c.written;
	std::string joined = std::to_string(c.width_star.value_or(0)) + s.width.substr(1);
	c.width_star.reset();
	if (joined[0] == '-') {
		s.flags += '-';
		joined.erase(0, 1);
	}
	if (joined[0] == '0') {
		s.flags += '0';
		joined.erase(0, joined.find_first_not_of('0'));
	}
	s.width = joined;
}

// A precision star's value and its digits make one number; a negative one
// goes back through a star, which is where a printf format can have one.
inline void join_precision(grid_case &c)
{
	long joined = *precision_value(c);
	if (joined < 0 || joined > INT_MAX) {
		c.written->precision = ".*";
		c.precision_star = static_cast<int>(joined);
	} else {
		c.written->precision = "." + std::to_string(joined);
		c.precision_star.reset();
	}
}

// %c of the int the conversion's argument holds in its low half.
inline void as_plain_c(grid_case &c)
{
	c.written->modifier.clear();
	c.written->conversion = 'c';
	c.value = integer(kind::int32, static_cast<int>(static_cast<uint32_t>(c.value.integer)));
}

// The rows whose vx_printf writes what it writes for a simpler conversion,
// keyed by their Format, and how each makes that conversion.
struct same_as {
	const char *format;
	void (*simpler)(grid_case &);
};

inline const same_as same_as_rows[] = {
	{"%h[diouxXbB]", [](grid_case &c) { c.written->modifier.clear(); }},
	{"%H[diouxXbBcCsSp%]", [](grid_case &c) { c.written->modifier = is_long_modifier(c.written->modifier) ? "l" : ""; }},
	{"%+p, % p", [](grid_case &c) { erase_flags(*c.written, "+ "); }},
	{"%.Np", [](grid_case &c) {
		 drop_precision(c);
		 erase_flags(*c.written, "0");
	 }},
	{"%.*[sS] with * < 0", [](grid_case &c) {
		 drop_precision(c);
		 c.written->precision = ".0";
	 }},
	{"%0N.* with * < 0", [](grid_case &c) {
		 drop_precision(c);
		 erase_flags(*c.written, "0");
	 }},
	{"%*N", join_width},
	{"%.*N", join_precision},
	{"%lc beyond ASCII", as_plain_c},
	{"%C beyond ASCII", as_plain_c},
};

inline const same_as *same_as_row(const rule &r)
{
	for (const same_as &s : same_as_rows)
		if (r.format == s.format)
			return &s;
	return nullptr;
}

// ---- Explaining a case -----------------------------------------------

using vx_runner = std::function<outcome(const grid_case &)>;

class explainer {
public:
	explainer(const std::vector<rule> &rules, vx_runner run_vx) : rules_(rules), run_vx_(std::move(run_vx))
	{
		for (const rule &r : rules_)
			simpler_.push_back(same_as_row(r));
	}

	// The rows that explain where vx_printf's outcome vx on c parts from
	// the C library's; empty when none does.
	[[nodiscard]] std::vector<size_t> explain(const grid_case &c, const outcome &vx) const
	{
		std::vector<size_t> found;
		for (size_t i = 0; i < rules_.size(); i++)
			if (covers(rules_[i], c) && proves(i, c, vx, 0))
				found.push_back(i);
		return found;
	}

	// Whether the two agree on c, or some row explains where they do not.
	// One row is enough here, and the rows that need no more calls are
	// asked first: a simpler conversion may be covered by several rows
	// that each make a simpler one again.
	[[nodiscard]] bool agrees_or_explained(const grid_case &c, const outcome &vx, int depth) const
	{
		if (agree(vx, run_c_library(c)))
			return true;
		for (bool needs_calls : {false, true})
			for (size_t i = 0; i < rules_.size(); i++)
				if ((simpler_[i] != nullptr) == needs_calls && covers(rules_[i], c) && proves(i, c, vx, depth))
					return true;
		return false;
	}

private:
	bool proves(size_t i, const grid_case &c, const outcome &vx, int depth) const
	{
		if (rules_[i].fails_with)
			return vx.result == -1 && vx.error == rules_[i].fails_with && vx.out.empty();
		const same_as *row = simpler_[i];
		if (!row)
			return true;
		if (depth > 8)
			return false;
		grid_case simpler = c;
		row->simpler(simpler);
		const outcome vx_simpler = run_vx_(simpler);
		return vx_simpler == vx && agrees_or_explained(simpler, vx_simpler, depth + 1);
	}

	const std::vector<rule> &rules_;
	std::vector<const same_as *> simpler_;	// of each row: null for none
	vx_runner run_vx_;
};

// How a case reads in a report: its format and arguments.
inline std::string describe(const grid_case &c)
{
	std::ostringstream s;
	s << (c.null_format ? "NULL" : "\"" + format_of(c) + "\"");
	for (int star : stars_of(c))
		s << ", " << star;
	switch (c.value.type) {
	case kind::none:
		break;
	case kind::pointer:
		s << ", " << c.value.pointer;
		break;
	case kind::real:
	case kind::long_real:
		s << ", " << c.value.real;
		break;
	case kind::count:
		s << ", &n";
		break;
	default:
		s << ", " << c.value.integer;
	}
	return s.str();
}

inline std::string describe(const outcome &o)
{
	std::string shown;
	for (char ch : o.out)
		shown += ch ? std::string(1, ch) : std::string("\\0");
	return "\"" + shown + "\" " + std::to_string(o.result) + (o.result < 0 ? " errno " + std::to_string(o.error) : "");
}

} // namespace printf_grid

#endif
