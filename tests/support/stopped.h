#ifndef STOPPED_H
#define STOPPED_H

#include <csignal>
#include <stdexcept>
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
		if (!eventually([&] { return proc_status(pid_, "State").starts_with("T"); }))
			throw std::runtime_error("the process does not stop");
	}
	~stopped() { kill(pid_, SIGCONT); }
	stopped(const stopped &) = delete;
	stopped &operator=(const stopped &) = delete;

private:
	pid_t pid_;
};

#endif
