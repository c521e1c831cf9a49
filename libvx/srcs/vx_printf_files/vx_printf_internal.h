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

// The flag characters that may follow the '%'.
constexpr const char flag_characters[] = "#0- +'";

// Scanner (vx_next_word.cpp)

enum class scan { word, end, failed };

struct scanned {
	scan found;
	owned_str word;	// set when found is scan::word
};

int word_length(const char *s);
// The flags word a conversion word s begins with: '%', flags, width, '.'
// and precision; the type word follows it.
int flags_word_length(const char *s);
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

// One bit per flag character of the leading flag run.  "'" is accepted
// there and means nothing, so it has no bit.
enum flag : unsigned {
	flag_sharp = 1u << 0,
	flag_zero = 1u << 1,
	flag_left = 1u << 2,
	flag_space = 1u << 3,
	flag_plus = 1u << 4,
};

// The argument a conversion takes from the list.
enum class argument { none, int32, int64, uint32, uint64, pointer };

// What a conversion character means to the conversion and to the flags.
struct conversion_kind {
	char character;
	argument narrow;	// the argument taken without 'l'
	argument wide;		// and with 'l'
	bool is_signed;		// '+' gives a sign
	bool is_integer;	// a precision pads the digits; ' ' applies
};

struct conversion {
	unsigned flags = 0;		// flag bits; no flag_zero with a precision
	int width = 0;			// 0: none
	std::optional<int> precision;	// negative when a star gave a negative value
	bool fits = true;		// false: a width or precision beyond an int, no conversion
	bool is_long = false;		// 'l' seen; 'h' has no effect
	const conversion_kind *kind = nullptr;	// null: no conversion this formatter makes
};

// Argument conversion (vx_convert.cpp)

// The star rounds: false when there is no memory, flags then as it was.
bool fill_stars(va_list *ap, owned_str &flags);
conversion read_conversion(const char *flags, const char *type);
// The raw text of a conversion whose kind is known; null: no memory.
owned_str vx_convert(va_list *ap, const conversion &c);

// Flag transforms (vx_flag_transform.cpp, vx_flag_transform_bonus.cpp)

// What the transform steps tell each other about the text being built, so
// that padding and the space never break a prefix or a digit.  The text is
// laid out as: prefix ("0x" / "0X" put in front by '#' and by %p), sign,
// zero padding, the rest, and for a %c of the NUL character its zero byte
// after the string.
struct field_layout {
	bool nul;	// a %c of the NUL character: one zero byte follows the text
	size_t prefix;	// bytes of "0x" / "0X" put in front
	size_t sign;	// 1 when a '+' or '-' follows the prefix
	size_t zeros;	// zero padding the width step put behind prefix and sign
	size_t trail;	// spaces the width step put behind a left-justified text
};

owned_str vx_flag_transform(const conversion &c, owned_str print, int *size);
owned_str vx_plus(const conversion &c, owned_str print);
owned_str vx_sharp(const conversion &c, owned_str print);
owned_str vx_space(const conversion &c, owned_str print, int *size, const field_layout *field);
owned_str put_in_front(const char *front, owned_str print);

} // namespace vx::detail

#endif
