#include <cerrno>
#include <climits>
#include <unistd.h>

#include "vx_printf_internal.h"

namespace vx::detail {

namespace {

// A word written as it stands: literal text, or a lone '%'.
bool is_literal(const char *word)
{
	return word[0] != '%' || !word[1];
}

// One write per byte: size, not the string length, says how many, since a
// converted NUL character is a byte of the output.  -1 at the first byte
// that cannot be written, so a full disk or a closed descriptor is never
// counted as output; an interrupted write wrote nothing and is made again.
int vx_put_word(const char *s, int size)
{
	for (int i = 0; i < size; i++) {
		ssize_t written;
		do
			written = write(1, s + i, 1);
		while (written < 0 && errno == EINTR);
		if (written != 1)
			return -1;
	}
	return size;
}

// The converted and transformed text of one conversion, with the bytes to
// write in *size; null when the conversion cannot be made: no conversion
// character this formatter knows (e f g n, or none), a width or precision
// an int cannot hold (errno EOVERFLOW, as the C library says it), a field
// longer than an int can count, or no memory.
owned_str convert_with_flags(owned_str flags, va_list *ap, const char *type, int *size)
{
	if (!fill_stars(ap, flags))
		return nullptr;
	const conversion c = read_conversion(flags.get(), type);
	if (!c.fits) {
		errno = EOVERFLOW;
		return nullptr;
	}
	if (!c.kind)
		return nullptr;
	owned_str text = vx_convert(ap, c);
	if (!text)
		return nullptr;
	return vx_flag_transform(c, std::move(text), size);
}

// Writes the next word of the format; the bytes written, or -1 when the
// word cannot be allocated, its conversion fails or its output cannot be
// written.
int put_next_word(const char **format, va_list *ap)
{
	// Literal text goes out straight from the format: it needs no copy.
	if (**format != '%') {
		int len = word_length(*format);
		*format += len;
		return vx_put_word(*format - len, len);
	}
	auto [found, word] = next_word(format);
	// The caller stops at the end of the format, so only no memory is left.
	if (found != scan::word)
		return -1;
	auto [kind, type] = specifier(word.get());
	switch (kind) {
	case split::literal:
		return vx_put_word(word.get(), static_cast<int>(vx_strlen(word.get())));
	case split::failed:
		return -1;
	case split::conversion:
		break;
	}
	int size = 0;
	owned_str text = convert_with_flags(std::move(word), ap, type.get(), &size);
	return text ? vx_put_word(text.get(), size) : -1;
}

} // namespace

// s is a word as the scanner cut it: its type word is what follows its
// flags word.
split_word specifier(char *s)
{
	if (is_literal(s))
		return {split::literal, nullptr};
	if (s[1] == '%') {
		s[1] = '\0';
		return {split::literal, nullptr};
	}
	size_t i = static_cast<size_t>(flags_word_length(s));
	owned_str type(vx_strdup(s + i));
	if (!type)
		return {split::failed, nullptr};
	s[i] = '\0';
	return {split::conversion, std::move(type)};
}

} // namespace vx::detail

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
	while (*format && (n = vx::detail::put_next_word(&format, &ap)) >= 0) {
		if (n > INT_MAX - total) {
			errno = EOVERFLOW;
			n = -1;
			break;
		}
		total += n;
	}
	va_end(ap);
	return n < 0 ? -1 : total;
}
