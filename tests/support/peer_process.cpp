/*
 * Starts a peer and lets construction end only once its first line has proved to be its own PID;
 * output then returns what follows that line.
 */
#include "peer_process.h"

#include <stdexcept>

peer_process::peer_process(const std::vector<std::string> &argv) : child_(argv)
{
	const std::string &out = child_.out();

	if (!child_.read_until([&] { return out.find('\n') != std::string::npos; },
			       child_process::clock::now() + 30s))
		throw std::runtime_error(argv.at(0) + " wrote no PID line: " + child_.err());
	// For "123\n" this is 4, leaving 3 characters to compare.
	after_pid_line_ = out.find('\n') + 1;
	if (out.substr(0, after_pid_line_ - 1) != std::to_string(pid()))
		throw std::runtime_error(argv.at(0) + " wrote another PID than its own");
}

std::string peer_process::output(size_t size, std::chrono::milliseconds timeout)
{
	const std::string &out = child_.out();

	child_.read_until([&] { return out.size() - after_pid_line_ >= size || !child_.out_open(); },
			  child_process::clock::now() + timeout);
	// Drains what is already in the pipes without waiting, so bytes beyond size come back too.
	child_.read_until([] { return false; }, child_process::clock::now());
	return out.substr(after_pid_line_);
}
