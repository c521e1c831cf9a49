#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

#include <chrono>
#include <functional>
#include <string>
#include <sys/resource.h>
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

// The one way a child is ended: SIGKILL, then reaped by its own PID, so
// that not even a zombie is left.  usage, when given, receives what the
// child used.  Returns the wait status, or -1 when pid is not a child
// (nothing is sent to a pid of 0 or below).
int kill_and_reap(pid_t pid, struct rusage *usage = nullptr);

// argv run in a PID namespace of its own, with a /proc of its own (and so
// a mount namespace of its own too); empty when this machine allows none.
std::vector<std::string> sandboxed(const std::vector<std::string> &argv);

// A wait status as one number: the exit status, or 128 + the signal.
int exit_code(int wait_status);

// A program started as a child, its standard error (and standard output,
// if piped) on pipes.  Ended by kill_and_reap if still there when the
// object goes.
class child_process {
public:
	using clock = std::chrono::steady_clock;

	child_process(const std::vector<std::string> &argv, output out = output::piped,
		      isolation how = isolation::none);
	// Standard output opened for writing at path instead (such as /dev/full).
	child_process(const std::vector<std::string> &argv, const std::string &output_path,
		      isolation how = isolation::none);
	~child_process();
	child_process(const child_process &) = delete;
	child_process &operator=(const child_process &) = delete;

	// -1 once the child has been reaped.
	pid_t pid() const { return pid_; }
	// Everything read so far from its standard output and standard error.
	const std::string &out() const { return out_text_; }
	const std::string &err() const { return err_text_; }
	// Whether more can still come on each: false once a pipe is at its
	// end or closed here, or was never a pipe.
	bool out_open() const { return out_ >= 0; }
	bool err_open() const { return err_ >= 0; }
	// The reading end of its standard output pipe, -1 when there is none.
	int output_fd() const { return out_; }
	// Reads what the child writes until done holds (true), or until the
	// deadline has passed or its pipes are at their end (false).  Reads
	// what is ready even when the deadline is already past.
	bool read_until(const std::function<bool()> &done, clock::time_point deadline);
	// Reads the child's output until its standard error holds text;
	// false if the child ends or the timeout passes first.
	bool wait_for_error(const std::string &text, std::chrono::milliseconds timeout = 30s);
	// Its exit status once it has exited by itself, reading its pipes
	// meanwhile; -1 after timeout, with the child left running.
	int exit_status(std::chrono::milliseconds timeout);
	// Collects the output until the child exits, at most timeout, then
	// kills it.
	exit_report finish(std::chrono::milliseconds timeout = 60s);
	// Sends sig while the child is there to take it (not yet reaped);
	// false, with nothing sent, once it is gone.
	bool signal(int sig) const;
	// Ends it now by kill_and_reap; usage as there.
	void stop(struct rusage *usage = nullptr);
	// Stops reading its standard output: its next write there fails.
	void close_output();

private:
	void start(const std::vector<std::string> &argv, output out_to, const char *output_path,
		   isolation how);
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

// The program at path run as callers run it, ./NAME from its own
// directory, with args as a shell would split them; run to its end.
exit_report run_in_its_directory(const std::string &path, const std::string &args, isolation how,
				 std::chrono::milliseconds timeout);

#endif
