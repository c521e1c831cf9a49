#include <errno.h>
#include <unistd.h>

#include "error_line.h"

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
	const char *at = text_;
	ssize_t written;
	// The failure being reported keeps its errno: a failed write of the
	// line does not replace it for the caller.
	int saved_errno = errno;

	text_[used_++] = '\n';
	// Retried after a signal; a short write is finished rather than lost.
	while (used_) {
		written = write(2, at, used_);
		if (written < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		at += written;
		used_ -= static_cast<size_t>(written);
	}
	errno = saved_errno;
}
