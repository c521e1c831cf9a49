#ifndef SERVER_PROCESS_H
#define SERVER_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "child_process.h"
#include "placement.h"

using namespace std::chrono_literals;

// A file of the test's own for the server's output, in memory: it takes
// the PID line and then room bytes more; every write past them fails
// (File too large), as on a disk that has filled up.
struct filling_output {
	size_t room;
};

// How long the server lets a message's sender be silent while others
// wait (its -s): tests of that bound need not wait out the default.
struct silence_bound {
	int seconds;
};

// The server's command line, such as {"-v"}.
struct server_arguments {
	std::vector<std::string> list;
};

// The real server binary, started as a child with its standard error on a
// pipe, and its standard output on a pipe too unless output_path names
// where it goes instead; placed as where says, and run by the command
// run_under when one is given (such as setpriv).  Stopped and reaped when
// the object goes.
class server_process {
public:
	explicit server_process(const char *output_path = nullptr, const placement &where = {},
				const std::vector<std::string> &run_under = {});
	explicit server_process(filling_output out, const placement &where = {});
	explicit server_process(silence_bound bound, const placement &where = {});
	explicit server_process(const server_arguments &args, const placement &where = {});
	~server_process();
	server_process(const server_process &) = delete;
	server_process &operator=(const server_process &) = delete;

	pid_t pid() const { return child_->pid(); }
	// The first line the server wrote, without its newline; empty when
	// its output goes elsewhere.
	const std::string &pid_line() const { return pid_line_; }
	// What the server wrote after its PID line, once it holds at least
	// size bytes or the timeout has passed.
	std::string output(size_t size = 0, std::chrono::milliseconds timeout = 10s);
	// What it wrote on standard error, once that holds text or the
	// timeout has passed.
	std::string errors(const std::string &text = "", std::chrono::milliseconds timeout = 10s);
	// Its exit status once it has exited by itself, or -1 after timeout.
	int exit_status(std::chrono::milliseconds timeout = 10s);
	// CPU time the server has used so far, user and system, in clock ticks.
	long cpu_ticks() const;
	// Waits until the server sleeps with no bit pending: every bit sent to
	// it before has been taken in, and every completed character written.
	bool wait_idle(std::chrono::milliseconds timeout = 10s) const;
	// Sends sig to the server while it is there; false once it is gone.
	bool signal(int sig) const { return child_->signal(sig); }
	// Stops reading: the server's next write fails.
	void close_output();
	// Makes its output pipe hold no more than a page, so that a reader
	// that stops reading soon holds the server up; false if it cannot.
	bool shrink_output_pipe();
	// Bytes the server wrote that wait unread in the pipe.
	int unread_output() const;

private:
	void start(const char *output_path, const placement &where, const std::vector<std::string> &run_under,
		   const std::vector<std::string> &args);

	std::unique_ptr<child_process> child_;
	std::string pid_line_;
	size_t after_pid_line_ = 0;	// where its output proper starts
	int output_file_ = -1;		// the filling output's file, if any
};

#endif
