#include <climits>
#include <cstdlib>

#include "vx_printf_internal.h"

// A word written as it stands: literal text, or a lone '%'.
static bool is_literal(const char *word)
{
	return word[0] != '%' || !word[1];
}

// Null for a word to be written unchanged; otherwise the type word (length
// modifiers and conversion character), with s cut back to its flags word.
// A conversion word that is left whole after a null return is a failed
// allocation.
char *specifier(char *s)
{
	size_t i = 1;
	char *type;

	if (is_literal(s))
		return nullptr;
	if (s[1] == '%') {
		s[1] = '\0';
		return nullptr;
	}
	while (in_class(s[i], "#0- +'0123456789.*"))
		i++;
	type = vx_strdup(s + i);
	if (type)
		s[i] = '\0';
	return type;
}

// Replaces the first '*' of *string by the decimal text of nbr.  On failure
// *string is left as it was, still owned by the caller.
int vx_expand_star(int nbr, char **string)
{
	char *star = vx_strchr(*string, '*');

	if (!star)
		return 1;
	vx::owned_str n(vx_itoa(nbr));
	if (!n)
		return 0;
	size_t head = static_cast<size_t>(star - *string);
	size_t len = vx_strlen(n.get());
	// The '*' gives way, so the two lengths hold the terminator as well.
	char *expanded = static_cast<char *>(vx_memalloc(len + vx_strlen(*string)));
	if (!expanded)
		return 0;
	vx_memmove(expanded, *string, head);
	vx_memmove(expanded + head, n.get(), len);
	vx_memmove(expanded + head + len, star + 1, vx_strlen(star + 1));
	std::free(*string);
	*string = expanded;
	return 1;
}

// Takes the flags word s and releases it, or whatever vx_convert put in its
// place; the type word stays with the caller.
char *convert_with_flags(char *s, va_list *ap, char *type, int *size)
{
	char *text = vx_convert(ap, type, &s);

	if (text)
		text = vx_flag_transform(s, text, type, size);
	std::free(s);
	return text;
}

// One write per byte: size, not the string length, says how many, since a
// converted NUL character is a byte of the output.
int vx_put_word(char *s, char *type, int size)
{
	for (int i = 0; i < size; i++)
		vx_putchar(s[i]);
	std::free(type);
	std::free(s);
	return size;
}

// Writes the next word of the format; the bytes written, or -1 when the
// word cannot be allocated or its conversion fails.
static int put_next_word(const char **format, va_list *ap)
{
	char *word = next_word(format);
	char *type;
	char *text;
	int size = 0;

	if (!word)
		return -1;
	type = specifier(word);
	if (!type) {
		if (is_literal(word))
			return vx_put_word(word, nullptr, static_cast<int>(vx_strlen(word)));
		std::free(word);
		return -1;
	}
	text = convert_with_flags(word, ap, type, &size);
	if (!text) {
		std::free(type);
		return -1;
	}
	return vx_put_word(text, type, size);
}

// Each word is written before the next is looked at, so a failure leaves
// what came before it written.
int vx_printf(const char *format, ...)
{
	va_list ap;
	int total = 0;
	int n = 0;

	if (!format)
		return -1;
	va_start(ap, format);
	while (*format && (n = put_next_word(&format, &ap)) >= 0) {
		if (n > INT_MAX - total) {
			n = -1;
			break;
		}
		total += n;
	}
	va_end(ap);
	return n < 0 ? -1 : total;
}
