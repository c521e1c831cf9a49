#ifndef VX_PRINTF_INTERNAL_H
#define VX_PRINTF_INTERNAL_H

// Private to the formatter.  Text being built is held by an owned_str: a
// step that takes one and returns one has released or handed on what it was
// given, so a null result (no memory) leaves nothing behind.

#include <cstdarg>
#include <optional>

#include "vx_internal.h"

namespace vx::detail {

// Whether c is one of the characters of cls.  The terminator belongs to no
// class, so a scan driven by class tests never runs past the end of its text.
inline bool in_class(char c, const char *cls)
{
	return c && vx_strchr(cls, c);
}

// The flag characters that may follow the '%'.  "'" and 'I' (digits of
// the locale, and the C locale has no others) are taken and mean nothing.
constexpr const char flag_characters[] = "#0- +'I";

// Length modifiers: 'h' has no effect, every other one takes the 64-bit
// argument ('l', 'll', 'L', 'z', 'j', 't' and the older 'q' and 'Z' are
// all 64 bits wide here) and makes %s wide.  'q' is one only before a
// conversion character: with none after it, "%q" is the text it has
// always been, not a modifier without its conversion.
constexpr const char length_modifiers[] = "hlqLzjtZ";
constexpr const char length_modifiers_but_q[] = "hlLzjtZ";
constexpr const char long_modifiers[] = "lqLzjtZ";
// The modifiers beyond 'h' and 'l'.  Runs of 'h' and 'l' are read whatever
// their length ('l' anywhere in one widens); a run of two or more with one
// of these in it is no modifier printf knows, and printf writes it as
// text and takes no argument for it, so it makes no conversion here.
constexpr const char added_modifiers[] = "qLzjtZ";

// Every conversion character a printf format check knows.  The scanner
// takes each into its word, so that none is ever written as text with its
// argument left behind; the ones this formatter does not make (floating
// point, %n, %m) fail the call.
constexpr const char conversion_characters[] = "diouxXbBcsCSpeEfFgGaAnm%";

// Scanner (vx_next_word.cpp)

enum class scan { word, end, failed };

struct scanned {
	scan found;
	owned_str word;	// set when found is scan::word
};

// Lengths are sizes: a word may be as long as the format.
size_t word_length(const char *s);
// The flags word a conversion word s begins with: '%', flags, width, '.'
// and precision; the type word follows it.
size_t flags_word_length(const char *s);
// scan::failed with errno set: no memory (ENOMEM), or a conversion longer
// than an int can count (EOVERFLOW).
scanned next_word(const char **string);

// Driver (vx_printf.cpp)

enum class split {
	literal,	// written as it stands ("%%" is cut to "%" first)
	conversion,	// the word is cut back to its flags word
	failed,		// no memory for the type word; the word is left whole
};

struct split_word {
	split kind;
	owned_str type;	// the type word, set for split::conversion
};

split_word specifier(char *s);

// One conversion, read once from its flags word (after the star rounds) and
// its type word; every step after the scanner decides from this record.

// One bit per flag character of the leading flag run.  "'" and 'I' are
// accepted there and mean nothing, so they have no bit.
enum flag : unsigned {
	flag_sharp = 1u << 0,
	flag_zero = 1u << 1,
	flag_left = 1u << 2,
	flag_space = 1u << 3,
	flag_plus = 1u << 4,
};

// The argument a conversion takes from the list.  A long modifier only
// widens the integer that %c and %C read: its low byte is the character.
// Wide strings are written as the C locale writes them: only the ASCII
// range.
enum class argument { none, int32, int64, uint32, uint64, pointer, wide_string };

// What a conversion character means to the conversion and to the flags.
struct conversion_kind {
	char character;
	argument narrow;	// the argument taken without a long modifier
	argument wide;		// and with one
	bool is_signed;		// '+' gives a sign
	bool is_integer;	// a precision pads the digits; ' ' applies
	bool is_string;		// a precision cuts the text
	bool is_char;		// the NUL character is one zero byte of output
	const char *digits;	// the digits of an integer, null for the others
	const char *sharp;	// what '#' puts in front
};

struct conversion {
	unsigned flags = 0;		// flag bits; no flag_zero with a precision
	int width = 0;			// 0: none
	std::optional<int> precision;	// negative when a star gave a negative value
	bool fits = true;		// false: a width or precision beyond an int, no conversion
	bool is_long = false;		// a long modifier seen; 'h' has no effect
	const conversion_kind *kind = nullptr;	// null: no conversion this formatter makes
};

// Argument conversion (vx_convert.cpp)

// The star rounds: false when there is no memory, flags then as it was.
bool fill_stars(va_list *ap, owned_str &flags);
conversion read_conversion(const char *flags, const char *type);
// The raw text of a conversion whose kind is known; null with errno set:
// no memory (ENOMEM), or a wide character of a string that the C locale
// cannot write (EILSEQ).
owned_str vx_convert(va_list *ap, const conversion &c);

// Flag transforms (vx_flag_transform.cpp, vx_flag_transform_bonus.cpp)

// One converted field, laid out as it is written: lead spaces, the head of
// the text (a "0x" / "0X" prefix put in front by '#' and by %p, then a
// sign), the zeros of precision and of zero padding, the rest of the text,
// trail spaces.  Padding and zeros are counts, never built, so that a
// field as wide as an int can count costs no memory; the size is known
// before a byte is written.
struct field {
	owned_str text;
	size_t length = 0;		// bytes of text; a %c of the NUL character adds its zero byte
	size_t head = 0;		// prefix and sign: the zeros follow them
	bool sign = false;		// the head ends in a '+' or '-'
	size_t precision_zeros = 0;	// added to reach the precision's digits
	size_t pad_zeros = 0;		// the width's padding when it is zeros
	size_t lead = 0;		// spaces in front: padding, or the blank of ' '
	size_t trail = 0;		// spaces behind a left-justified text

	[[nodiscard]] size_t size() const
	{
		return lead + length + precision_zeros + pad_zeros + trail;
	}
};

// The field of the raw text print; its text is null when there is no
// memory.
field vx_flag_transform(const conversion &c, owned_str print);
owned_str vx_plus(const conversion &c, owned_str print);
owned_str vx_sharp(const conversion &c, owned_str print, size_t precision_zeros);
void vx_space(const conversion &c, field *f);
owned_str put_in_front(const char *front, owned_str print);

// Output (vx_put_byte.cpp)

// Writes one byte to standard output; false with errno set when it cannot
// be written.  Kept in a file of its own so that a build which captures
// the output (the fuzzer) can put its own in its place at link time.
bool put_byte(char c);

} // namespace vx::detail

#endif
