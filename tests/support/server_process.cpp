#include "server_process.h"

#include "proc_status.h"

#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

server_process::server_process()
{
	int pipe_fds[2];
	posix_spawn_file_actions_t actions;
	char *argv[] = {const_cast<char *>(VX_SERVER_PATH), nullptr};

	if (pipe(pipe_fds) == -1)
		throw std::runtime_error("pipe");
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
	posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
	posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
	int err = posix_spawn(&pid_, VX_SERVER_PATH, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	close(pipe_fds[1]);
	out_ = pipe_fds[0];
	if (err != 0 || pid_ <= 0) {
		pid_ = -1;
		stop();
		throw std::runtime_error("cannot start " VX_SERVER_PATH);
	}

	size_t newline;
	while ((newline = received_.find('\n')) == std::string::npos) {
		if (!read_some(10s)) {
			stop();
			throw std::runtime_error("server wrote no PID line");
		}
	}
	pid_line_ = received_.substr(0, newline);
	received_.erase(0, newline + 1);
}

server_process::~server_process()
{
	stop();
}

void server_process::stop()
{
	if (pid_ > 0) {
		kill(pid_, SIGTERM);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}
	if (out_ >= 0)
		close(out_);
	out_ = -1;
}

bool server_process::read_some(std::chrono::milliseconds timeout)
{
	struct pollfd ready = {out_, POLLIN, 0};
	char buf[4096];

	if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
		return false;
	ssize_t n = read(out_, buf, sizeof buf);
	if (n <= 0)
		return false;
	received_.append(buf, static_cast<size_t>(n));
	return true;
}

std::string server_process::output(size_t size, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;

	while (received_.size() < size) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left <= 0ms || !read_some(left))
			break;
	}
	while (read_some(0ms))
		;
	return received_;
}

// Sleeping with nothing pending means back in sigsuspend after the last
// bit: the server writes a completed character before it sleeps again.
bool server_process::wait_idle(std::chrono::milliseconds timeout) const
{
	return eventually([&] {
		return proc_status(pid_, "State").starts_with("S") &&
		       !signal_pending(pid_, SIGUSR1) && !signal_pending(pid_, SIGUSR2);
	}, timeout);
}

void server_process::close_output()
{
	if (out_ >= 0)
		close(out_);
	out_ = -1;
}

long server_process::cpu_ticks() const
{
	std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
	std::string field;
	long utime = 0, stime = 0;

	// Field 2 is the command name in parentheses (ours holds none inside);
	// utime and stime are fields 14 and 15.
	std::getline(stat, field, ')');
	for (int skipped = 3; skipped < 14; skipped++)
		stat >> field;
	stat >> utime >> stime;
	return utime + stime;
}
