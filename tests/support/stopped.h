#ifndef STOPPED_H
#define STOPPED_H

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "proc_status.h"

// Holds a process stopped while it lives: nothing it would send can
// arrive, and what is sent to it stays pending.
class stopped {
public:
	explicit stopped(pid_t pid) : pid_(pid)
	{
		if (pid_ <= 0 || kill(pid_, SIGSTOP) == -1)
			throw std::runtime_error("cannot stop the process");
		// Under a tracer, such as strace, a stop shows as a tracing stop.
		if (!eventually([&] {
			    std::string state = proc_status(pid_, "State");
			    return state.starts_with("T") || state.starts_with("t");
		    }))
			throw std::runtime_error("the process does not stop");
	}
	~stopped() { kill(pid_, SIGCONT); }
	stopped(const stopped &) = delete;
	stopped &operator=(const stopped &) = delete;

private:
	pid_t pid_;
};

#endif
