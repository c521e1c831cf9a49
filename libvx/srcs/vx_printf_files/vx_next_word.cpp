#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

int run_length(const char *s, const char *cls)
{
	int n = 0;

	while (in_class(s[n], cls))
		n++;
	return n;
}

// A width or precision part: an optional '*', then any run of digits.
int width_or_precision_length(const char *s)
{
	int star = *s == '*';

	return star + run_length(s + star, decimal_digits);
}

} // namespace

int flags_word_length(const char *s)
{
	int n = 1;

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
int word_length(const char *s)
{
	if (!*s)
		return 0;
	if (*s != '%') {
		int n = 1;
		while (s[n] && s[n] != '%')
			n++;
		return n;
	}
	int n = flags_word_length(s);
	int modifiers = run_length(s + n, length_modifiers);
	if (in_class(s[n + modifiers], conversion_characters))
		return n + modifiers + 1;
	return n + run_length(s + n, length_modifiers_but_q);
}

// On failure *string stays where it was.
scanned next_word(const char **string)
{
	int len = word_length(*string);

	if (!len)
		return {scan::end, nullptr};
	owned_str word(vx_strnew(static_cast<size_t>(len)));
	if (!word)
		return {scan::failed, nullptr};
	vx_memmove(word.get(), *string, static_cast<size_t>(len));
	*string += len;
	return {scan::word, std::move(word)};
}

} // namespace vx::detail
