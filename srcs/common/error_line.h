#ifndef ERROR_LINE_H
#define ERROR_LINE_H

#include <stddef.h>

// One line for standard error, built whole before it is written: a line
// written piece by piece could be torn apart by another process writing to
// the same terminal.  Nothing here allocates, so a failure to allocate can
// be reported too.
class error_line {
public:
	// Longer lines are cut here, keeping their newline.
	static constexpr size_t capacity = 512;

	void add(const char *text);
	void add(long number);
	// Ends the line and writes it to file descriptor 2 in one write.
	void write_out();

private:
	char text_[capacity];
	size_t used_ = 0;
};

// "PROGRAM: pieces...\n" on standard error in one write; each piece is a
// string or an integer.
template <class... Pieces>
void print_error(const char *program, const Pieces &...pieces)
{
	error_line line;

	line.add(program);
	line.add(": ");
	(line.add(pieces), ...);
	line.write_out();
}

#endif
