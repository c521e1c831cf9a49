#ifndef VX_PRINTF_INTERNAL_H
#define VX_PRINTF_INTERNAL_H

// Private to the formatter.  Ownership rule for the text being built: every
// step takes the text it is given and returns the text to use next (the same
// string changed in place, or a new one with the old released), or null after
// releasing everything it was given.  Flags words stay with the caller unless
// said otherwise.

#include <cstdarg>
#include <string_view>

#include "vx_internal.h"

namespace vx::detail {

// Whether c is one of the characters of cls.  The terminator belongs to no
// class, so a scan driven by class tests never runs past the end of its text.
inline bool in_class(char c, const char *cls)
{
	return c && vx_strchr(cls, c);
}

// Scanner (vx_next_word.cpp)
char *next_word(const char **string);
int word_length(const char *s);
int width_precision(const char *s);

// Driver (vx_printf.cpp)
char *specifier(char *s);
char *convert_with_flags(char *s, va_list *ap, char *type, int *size);
int vx_put_word(char *s, char *type, int size);
int vx_expand_star(int nbr, char **string);

// Argument conversion (vx_convert.cpp)
char *vx_convert(va_list *ap, char *type, char **s);
char *conv_i(char c, long i);
char *conv_u(char c, unsigned long i);

// Flag transforms (vx_flag_transform.cpp, vx_flag_transform_bonus.cpp)

// What the transform steps tell each other about the text being built, so
// that padding and the space never break a prefix or a digit.  The text is
// laid out as: prefix ("0x" / "0X" put in front by '#' and by %p), sign,
// zero padding, the rest, and for a %c of the NUL character its zero byte
// after the string.
typedef struct s_field {
	int nul;	// a %c of the NUL character: one zero byte follows the text
	size_t prefix;	// bytes of "0x" / "0X" put in front
	size_t sign;	// 1 when a '+' or '-' follows the prefix
	size_t zeros;	// zero padding the width step put behind prefix and sign
	size_t trail;	// spaces the width step put behind a left-justified text
} t_field;

char *vx_flag_transform(char *s, char *print, char *type, int *size);
char *vx_precision(char *s, char *print, char *type);
char *precision_int(char *print, int precision);
char *vx_plus(char *s, char *print, char *type);
char *vx_sharp(char *s, char *print, char *type);
char *vx_width(char *s, char *print, int *size, t_field *field);
char *width_flags(char *print, std::string_view flags, int width, t_field *field);
char *vx_sharp_again(char *s, char *print, char *type);
char *vx_space(char *s, char *print, char *type, int *size, const t_field *field);
char *put_in_front(const char *front, char *print);

} // namespace vx::detail

#endif
