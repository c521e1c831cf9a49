/*
 * Lets the two sides of a fork signal each other over a pair of pipes, opened before the fork so
 * that both inherit them. in_child_ picks the ends each side uses.
 */
#include "forked.h"

#include "child_process.h"

#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

void forked::open_pipes()
{
	if (pipe(to_child_) == -1 || pipe(to_parent_) == -1)
		throw std::runtime_error("pipe");
}

void forked::after_fork()
{
	if (pid_ < 0)
		throw std::runtime_error("fork");
}

forked::~forked()
{
	if (!in_child_ && pid_ > 0)
		kill_and_reap();
	for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]})
		if (fd >= 0)
			close(fd);
}

void forked::tell()
{
	char word = 1;

	(void)!write(in_child_ ? to_parent_[1] : to_child_[1], &word, 1);
}

bool forked::hear(std::chrono::milliseconds timeout)
{
	struct pollfd ready = {in_child_ ? to_child_[0] : to_parent_[0], POLLIN, 0};
	char word;

	return poll(&ready, 1, static_cast<int>(timeout.count())) == 1 &&
	       read(ready.fd, &word, 1) == 1;
}

int forked::finish()
{
	int status = -1;

	// After a first finish pid_ is -1, which waitpid would take as any child.
	if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
		return -1;
	pid_ = -1;
	return exit_code(status);
}

void forked::kill_and_reap()
{
	::kill_and_reap(pid_);
	// Keeps the destructor from killing this PID again.
	pid_ = -1;
}
