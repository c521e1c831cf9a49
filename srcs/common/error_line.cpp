#include <errno.h>

#include "error_line.h"
#include "write_all.h"

void error_line::add(const char *text)
{
	if (!text)
		text = "(null)";
	// The last byte is kept for the newline.
	while (*text && used_ < capacity - 1)
		text_[used_++] = *text++;
}

void error_line::add(long number)
{
	char digits[24];
	size_t n = 0;
	// Negated in unsigned arithmetic, so that LONG_MIN has a magnitude too.
	unsigned long rest = number < 0 ? 0UL - static_cast<unsigned long>(number)
					: static_cast<unsigned long>(number);

	do {
		digits[n++] = static_cast<char>('0' + rest % 10);
		rest /= 10;
	} while (rest);
	if (number < 0)
		digits[n++] = '-';
	while (n && used_ < capacity - 1)
		text_[used_++] = digits[--n];
}

void error_line::write_out()
{
	// The failure being reported keeps its errno: a failed write of the
	// line does not replace it for the caller.
	int saved_errno = errno;

	text_[used_++] = '\n';
	// A line that cannot be written has nowhere else to go.
	write_all(2, text_, used_);
	used_ = 0;
	errno = saved_errno;
}
