#ifndef PTY_SHELL_H
#define PTY_SHELL_H

#include <string>
#include <sys/types.h>
#include <vector>

// A program (an interactive shell) started as a child on a pseudo-terminal
// of its own, as the leader of its own session with that terminal as its
// controlling one, as a user's login shell is.  Killed and reaped, then
// its terminal closed, when the object goes.
class pty_shell {
public:
	// argv[0] is looked up in PATH; throws std::runtime_error when it is
	// not there or the terminal cannot be had.
	explicit pty_shell(const std::vector<std::string> &argv);
	~pty_shell();
	pty_shell(const pty_shell &) = delete;
	pty_shell &operator=(const pty_shell &) = delete;

	pid_t pid() const { return pid_; }
	// Everything the program has written to its terminal so far (its prompt,
	// once it waits for a line), read without waiting.
	const std::string &screen();
	// Types line and Enter at its terminal, as a user would; false when
	// the terminal takes it not.
	bool type(const std::string &line);

private:
	pid_t pid_ = -1;
	int terminal_ = -1;	// the pseudo-terminal's master side
	std::string screen_;
};

// The program's path as PATH finds it, empty when it is not installed.
std::string find_in_path(const std::string &program);

#endif
