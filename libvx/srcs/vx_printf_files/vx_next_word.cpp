#include <cerrno>
#include <climits>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// Counted in size_t: a run may be as long as the format, and a format may
// be longer than an int can count.  The class is laid out as a table
// first, so that a long run costs one look a character, not a search of
// the class; the terminator is in no class, its entry never set.
size_t run_length(const char *s, const char *cls)
{
	bool member[256] = {};
	size_t n = 0;

	for (; *cls; cls++)
		member[static_cast<unsigned char>(*cls)] = true;
	while (member[static_cast<unsigned char>(s[n])])
		n++;
	return n;
}

// A width or precision part: an optional '*', then any run of digits.
size_t width_or_precision_length(const char *s)
{
	size_t star = *s == '*';

	return star + run_length(s + star, decimal_digits);
}

} // namespace

size_t flags_word_length(const char *s)
{
	size_t n = 1;

	n += run_length(s + n, flag_characters);
	n += width_or_precision_length(s + n);
	if (s[n] == '.') {
		n++;
		n += width_or_precision_length(s + n);
	}
	return n;
}

// A literal word runs up to the next '%'; a conversion word is '%', flags,
// width, '.' and precision, length modifiers and at most one conversion
// character.  Anything else ends the word and begins the next one.
size_t word_length(const char *s)
{
	if (!*s)
		return 0;
	if (*s != '%') {
		size_t n = 1;
		while (s[n] && s[n] != '%')
			n++;
		return n;
	}
	size_t n = flags_word_length(s);
	size_t modifiers = run_length(s + n, length_modifiers);
	if (in_class(s[n + modifiers], conversion_characters))
		return n + modifiers + 1;
	return n + run_length(s + n, length_modifiers_but_q);
}

// On failure *string stays where it was.  A conversion longer than an int
// can count is refused before it is copied: its copy would cost as much
// memory as the format itself.
scanned next_word(const char **string)
{
	size_t len = word_length(*string);

	if (!len)
		return {scan::end, nullptr};
	if (len > INT_MAX) {
		errno = EOVERFLOW;
		return {scan::failed, nullptr};
	}
	owned_str word(vx_strnew(len));
	if (!word)
		return {scan::failed, nullptr};
	vx_memmove(word.get(), *string, len);
	*string += len;
	return {scan::word, std::move(word)};
}

} // namespace vx::detail
