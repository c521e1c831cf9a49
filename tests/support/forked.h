#ifndef FORKED_H
#define FORKED_H

#include <chrono>
#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The test process split in two: body runs in a child, which can wait for
// the parent's word and give its own, one byte through a pipe each way.
// The child ends with body's result (0 for true); it is killed and reaped
// if still there when the object goes.
class forked {
public:
	template <class Body>
	explicit forked(Body &&body)
	{
		open_pipes();
		pid_ = fork();
		if (pid_ == 0) {
			in_child_ = true;
			_exit(body(*this) ? 0 : 1);
		}
		after_fork();
	}
	~forked();
	forked(const forked &) = delete;
	forked &operator=(const forked &) = delete;

	pid_t pid() const { return pid_; }
	// One word to the other side, and a wait for one from it.
	void tell();
	bool hear(std::chrono::milliseconds timeout = 30s);
	// The child's exit status, once it has ended by itself.
	int finish();
	// Killed and reaped: gone for good, not even a zombie.
	void kill_and_reap();

private:
	void open_pipes();
	void after_fork();

	pid_t pid_ = -1;
	bool in_child_ = false;
	int to_child_[2] = {-1, -1};
	int to_parent_[2] = {-1, -1};
};

#endif
