#ifndef PEER_PROCESS_H
#define PEER_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "child_process.h"

using namespace std::chrono_literals;

// A test peer (tests/peers) started as a child: it writes its PID and a
// newline once it is set up to take the user signals, then what it
// receives.  Killed and reaped when the object goes.
class peer_process {
public:
	// Throws std::runtime_error when the peer does not start or writes a
	// PID line that is not its own.
	explicit peer_process(const std::vector<std::string> &argv);

	pid_t pid() const { return child_.pid(); }
	// What it wrote after its PID line, once that holds at least size
	// bytes or the timeout has passed.
	std::string output(size_t size = 0, std::chrono::milliseconds timeout = 10s);
	bool signal(int sig) const { return child_.signal(sig); }

private:
	child_process child_;
	size_t after_pid_line_ = 0;
};

#endif
