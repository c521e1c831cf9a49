#include "child_process.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// The command that runs the rest of its arguments in a new PID namespace.
static const std::vector<std::string> unshare_pid = {
	"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"};

// Whether this machine lets us make a PID namespace; tried once.
static bool can_unshare()
{
	static const bool works = [] {
		std::vector<std::string> argv = unshare_pid;
		argv.push_back("true");
		try {
			return child_process(argv).finish(30s).status == 0;
		} catch (const std::runtime_error &) {
			return false;	// no unshare here
		}
	}();
	return works;
}

static std::vector<std::string> isolated(const std::vector<std::string> &argv, isolation how)
{
	std::vector<std::string> full;

	if (how == isolation::sandbox && can_unshare())
		full = unshare_pid;
	full.insert(full.end(), argv.begin(), argv.end());
	return full;
}

child_process::child_process(const std::vector<std::string> &argv, output out_to,
			     isolation how)
{
	std::vector<std::string> full = isolated(argv, how);
	std::vector<char *> args;
	int out[2], err[2];
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;

	for (std::string &arg : full)
		args.push_back(arg.data());
	args.push_back(nullptr);
	if (pipe2(out, O_CLOEXEC) == -1 || pipe2(err, O_CLOEXEC) == -1)
		throw std::runtime_error("pipe");
	// Closed before the child starts, so its very first write finds no reader.
	if (out_to != output::piped)
		close(out[0]);
	posix_spawn_file_actions_init(&actions);
	if (out_to == output::null)
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	else
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	posix_spawnattr_init(&attr);
	if (how != isolation::none)
		posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
	int failed = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	close(err[1]);
	if (out_to == output::piped)
		out_ = out[0];
	err_ = err[0];
	if (failed || pid_ <= 0) {
		pid_ = -1;
		close_pipes();
		throw std::runtime_error("cannot start " + full[0]);
	}
}

child_process::~child_process()
{
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	close_pipes();
}

void child_process::close_pipes()
{
	for (int *fd : {&out_, &err_})
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

// Appends what fd holds to text once poll has found it ready; closes it
// at its end.
static void take(const struct pollfd &ready, int &fd, std::string &text)
{
	char buf[65536];

	if (!ready.revents)
		return;
	ssize_t got = read(fd, buf, sizeof buf);
	if (got > 0) {
		text.append(buf, static_cast<size_t>(got));
	} else {
		close(fd);
		fd = -1;
	}
}

// Reads the pipes until both are at their end (true) or the deadline has
// passed.  poll skips the closed ones, whose descriptors are negative.
bool child_process::drain(std::chrono::steady_clock::time_point deadline)
{
	while (out_ >= 0 || err_ >= 0) {
		struct pollfd ready[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left <= 0ms || poll(ready, 2, static_cast<int>(left.count())) <= 0)
			return false;
		take(ready[0], out_, out_text_);
		take(ready[1], err_, err_text_);
	}
	return true;
}

bool child_process::wait_for_error(const std::string &text, std::chrono::milliseconds timeout)
{
	auto deadline = std::chrono::steady_clock::now() + timeout;

	while (err_text_.find(text) == std::string::npos) {
		struct pollfd ready[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (err_ < 0 || left <= 0ms || poll(ready, 2, static_cast<int>(left.count())) <= 0)
			return false;
		take(ready[0], out_, out_text_);
		take(ready[1], err_, err_text_);
	}
	return true;
}

exit_report child_process::finish(std::chrono::milliseconds timeout)
{
	int status = -1;

	// Finished already: waitpid(-1) or kill(-1) must never be reached.
	if (pid_ <= 0)
		return {status, out_text_, err_text_};
	if (drain(std::chrono::steady_clock::now() + timeout)) {
		waitpid(pid_, &status, 0);
		status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	} else {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	pid_ = -1;
	return {status, out_text_, err_text_};
}

exit_report run_client(const std::vector<std::string> &args, output out, isolation how)
{
	std::vector<std::string> argv = {VX_CLIENT_PATH};

	argv.insert(argv.end(), args.begin(), args.end());
	child_process client(argv, out, how);
	return client.finish();
}
