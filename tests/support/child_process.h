#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

using namespace std::chrono_literals;

// How a child is kept away from everything it could signal by mistake:
// own_session gives it a process group of its own, sandbox also a PID
// namespace of its own (when the machine allows one), in which no other
// process is visible at all.
enum class isolation { none, own_session, sandbox };

// Where the child's standard output goes: a pipe read by the test, /dev/null,
// or a pipe whose reading end is closed before the child writes anything.
enum class output { piped, null, unread };

struct exit_report {
	int status;		// exit status, 128 + signal, or -1 if it had to be killed
	std::string out;	// empty unless standard output was piped
	std::string err;
};

// A program started as a child, its standard error (and standard output,
// if piped) on pipes.  Killed and reaped if still there
// when the object goes.
class child_process {
public:
	child_process(const std::vector<std::string> &argv, output out = output::piped,
		      isolation how = isolation::none);
	~child_process();
	child_process(const child_process &) = delete;
	child_process &operator=(const child_process &) = delete;

	pid_t pid() const { return pid_; }
	// Reads the child's output until its standard error holds text;
	// false if the child ends or the timeout passes first.
	bool wait_for_error(const std::string &text, std::chrono::milliseconds timeout = 30s);
	// Collects the output until the child exits, at most timeout, then
	// kills it.
	exit_report finish(std::chrono::milliseconds timeout = 60s);

private:
	bool drain(std::chrono::steady_clock::time_point deadline);
	void close_pipes();

	pid_t pid_ = -1;
	int out_ = -1;
	int err_ = -1;
	std::string out_text_;
	std::string err_text_;
};

// The client binary with the given arguments, run to its end.
exit_report run_client(const std::vector<std::string> &args, output out = output::piped,
		       isolation how = isolation::own_session);

#endif
