#include "server_process.h"

#include "proc_status.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Both user signals blocked, or waiting for them (which shows them as
// unblocked for the while): from then on a bit cannot kill the server.
static bool is_ready(pid_t pid)
{
	std::string blocked = proc_status(pid, "SigBlk");
	unsigned long long both = 1ULL << (SIGUSR1 - 1) | 1ULL << (SIGUSR2 - 1);
	std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
	long in_call = -1;

	syscall_file >> in_call;
	return in_call == SYS_rt_sigtimedwait ||
	       (!blocked.empty() && (std::stoull(blocked, nullptr, 16) & both) == both);
}

server_process::server_process(const char *output_path)
{
	int out[2], err[2];
	posix_spawn_file_actions_t actions;
	char *argv[] = {const_cast<char *>(VX_SERVER_PATH), nullptr};

	if (pipe2(out, O_CLOEXEC) == -1 || pipe2(err, O_CLOEXEC) == -1)
		throw std::runtime_error("pipe");
	posix_spawn_file_actions_init(&actions);
	if (output_path)
		posix_spawn_file_actions_addopen(&actions, 1, output_path, O_WRONLY, 0);
	else
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	int failed = posix_spawn(&pid_, VX_SERVER_PATH, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	close(err[1]);
	if (output_path)
		close(out[0]);
	else
		out_ = out[0];
	err_ = err[0];
	if (failed || pid_ <= 0) {
		pid_ = -1;
		stop();
		throw std::runtime_error("cannot start " VX_SERVER_PATH);
	}
	if (output_path) {
		if (!eventually([&] { return is_ready(pid_); }, 10s)) {
			stop();
			throw std::runtime_error("server does not take signals");
		}
		return;
	}
	size_t newline;
	while ((newline = received_.find('\n')) == std::string::npos) {
		if (!read_some(out_, received_, 10s)) {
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
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}
	for (int *fd : {&out_, &err_})
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

bool server_process::read_some(int fd, std::string &into, std::chrono::milliseconds timeout)
{
	struct pollfd ready = {fd, POLLIN, 0};
	char buf[4096];

	if (fd < 0 || poll(&ready, 1, static_cast<int>(timeout.count())) <= 0)
		return false;
	ssize_t n = read(fd, buf, sizeof buf);
	if (n <= 0)
		return false;
	into.append(buf, static_cast<size_t>(n));
	return true;
}

std::string server_process::output(size_t size, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;

	while (received_.size() < size) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left <= 0ms || !read_some(out_, received_, left))
			break;
	}
	while (read_some(out_, received_, 0ms))
		;
	return received_;
}

std::string server_process::errors(const std::string &text, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;

	while (errors_.find(text) == std::string::npos) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left <= 0ms || !read_some(err_, errors_, left))
			break;
	}
	while (read_some(err_, errors_, 0ms))
		;
	return errors_;
}

int server_process::exit_status(std::chrono::milliseconds timeout)
{
	int status = 0;

	if (pid_ <= 0)
		return -1;
	if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout))
		return -1;
	pid_ = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sleeping with nothing pending means back in its wait after the last
// bit: the server writes a completed character before it waits again.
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
