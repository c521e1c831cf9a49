#ifndef TERMINAL_OUTPUT_H
#define TERMINAL_OUTPUT_H

#include <chrono>
#include <string>

using namespace std::chrono_literals;

// A pseudo-terminal for a program's output, which the test reads on its
// master side.  Raw, so that it hands on what the program wrote as the
// program wrote it (no newline turned into a carriage return and a
// newline).  Closed when the object goes: the program must have gone
// first.
class terminal_output {
public:
	// Throws std::runtime_error when no pseudo-terminal can be had.
	terminal_output();
	~terminal_output();
	terminal_output(const terminal_output &) = delete;
	terminal_output &operator=(const terminal_output &) = delete;

	// The terminal's path, for the program to write to.
	const std::string &path() const { return path_; }
	// Reads until what has come ends with end; false after timeout.
	bool read_until(const std::string &end, std::chrono::milliseconds timeout = 10s);
	// Everything read so far.
	const std::string &shown() const { return shown_; }

private:
	int master_ = -1;
	int slave_ = -1;	// held open, so that the terminal keeps its settings
	std::string path_;
	std::string shown_;
};

#endif
