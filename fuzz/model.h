#ifndef FUZZ_MODEL_H
#define FUZZ_MODEL_H

// Plain models of the rules the harnesses check the library against,
// written apart from the library so that the two can disagree.

#include <cstddef>
#include <cstdint>
#include <cstring>

// Whether c is one of set; the end of a text belongs to no class.
inline bool in(const char *set, char c)
{
	return c != '\0' && std::strchr(set, c) != nullptr;
}

// Blanks, one sign, decimal digits into a 64-bit accumulator that gives up
// past 922337203685477579, the result cut to 32 bits.
inline int model_atoi(const char *s)
{
	long value = 0;
	int sign = 1;

	while (*s == ' ' || (*s >= 9 && *s <= 13))
		s++;
	if (*s == '-')
		sign = -1;
	if (*s == '-' || *s == '+')
		s++;
	for (; *s >= '0' && *s <= '9'; s++) {
		if (value > 922337203685477579L)
			return sign > 0 ? -1 : 0;
		value = value * 10 + (*s - '0');
	}
	return static_cast<int>(static_cast<uint32_t>(sign) * static_cast<uint32_t>(value));
}

// A width or precision part: an optional '*', then digits.
inline size_t model_digits_part(const char *s)
{
	size_t n = *s == '*';

	while (in("0123456789", s[n]))
		n++;
	return n;
}

// Length of the format word at s: a run of literal text up to the next
// '%', or '%', flags, width, '.' and precision, length modifiers and one
// conversion character if the next one is one.  'q' is a length modifier
// only where the run it is in ends at a conversion character.
inline size_t model_word_length(const char *s)
{
	size_t n = 0;

	if (*s != '%') {
		while (s[n] && s[n] != '%')
			n++;
		return n;
	}
	n = 1;
	while (in("#0- +'I", s[n]))
		n++;
	n += model_digits_part(s + n);
	if (s[n] == '.') {
		n++;
		n += model_digits_part(s + n);
	}
	size_t modifiers = 0;
	while (in("hlqLzjtZ", s[n + modifiers]))
		modifiers++;
	if (in("diouxXbBcsCSpeEfFgGaAnm%", s[n + modifiers]))
		return n + modifiers + 1;
	while (in("hlLzjtZ", s[n]))
		n++;
	return n;
}

// Where a conversion word divides into its flags word and its type word.
inline size_t model_type_start(const char *word)
{
	size_t n = 1;

	while (in("#0- +'I0123456789.*", word[n]))
		n++;
	return n;
}

#endif
