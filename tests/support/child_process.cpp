#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

int kill_and_reap(pid_t pid, struct rusage *usage)
{
	int status = -1;

	if (pid <= 0)
		return -1;
	kill(pid, SIGKILL);
	// A child we trace that is stopped on its way out takes no more
	// signals, the kernel drops them for an exiting process: it must be
	// let go on.  For any other child this fails and does nothing.
	ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	for (;;) {
		pid_t got = wait4(pid, &status, 0, usage);
		if (got == -1 && errno == EINTR)
			continue;
		if (got != pid)
			return -1;
		if (!WIFSTOPPED(status))
			return status;
		// Only a traced child reports a stop here, such as the one on its
		// way out.
		ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	}
}

int exit_code(int wait_status)
{
	return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The command that runs the rest of its arguments in a new PID namespace,
// and a mount namespace of its own, where its /proc is mounted without
// touching anyone else's.
static const std::vector<std::string> unshare_pid = {
	"unshare", "--pid", "--mount", "--fork", "--kill-child", "--mount-proc"};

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

std::vector<std::string> sandboxed(const std::vector<std::string> &argv)
{
	std::vector<std::string> full;

	if (!can_unshare())
		return full;
	full = unshare_pid;
	full.insert(full.end(), argv.begin(), argv.end());
	return full;
}

static std::vector<std::string> isolated(const std::vector<std::string> &argv, isolation how)
{
	std::vector<std::string> full = how == isolation::sandbox ? sandboxed(argv) : argv;

	return full.empty() ? argv : full;
}

child_process::child_process(const std::vector<std::string> &argv, output out_to, isolation how)
{
	start(argv, out_to, nullptr, how);
}

child_process::child_process(const std::vector<std::string> &argv, const std::string &output_path,
			     isolation how)
{
	start(argv, output::null, output_path.c_str(), how);
}

// output_path, when given, takes the place of /dev/null.
void child_process::start(const std::vector<std::string> &argv, output out_to,
			  const char *output_path, isolation how)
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
		posix_spawn_file_actions_addopen(&actions, 1, output_path ? output_path : "/dev/null",
						 O_WRONLY, 0);
	else
		posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_adddup2(&actions, err[1], 2);
	// Nothing else the test process holds reaches the child, whose
	// descriptors are then its own alone.
	posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
	stop();
	close_pipes();
}

bool child_process::signal(int sig) const
{
	return pid_ > 0 && kill(pid_, sig) == 0;
}

void child_process::stop(struct rusage *usage)
{
	kill_and_reap(pid_, usage);
	pid_ = -1;
}

void child_process::close_pipes()
{
	for (int *fd : {&out_, &err_})
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

void child_process::close_output()
{
	if (out_ >= 0)
		close(out_);
	out_ = -1;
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
	} else if (got == 0 || errno != EINTR) {
		close(fd);
		fd = -1;
	}
}

// poll skips the closed pipes, whose descriptors are negative.
bool child_process::read_until(const std::function<bool()> &done, clock::time_point deadline)
{
	while (!done()) {
		if (out_ < 0 && err_ < 0)
			return false;
		struct pollfd ready[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
		auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
		int found = poll(ready, 2, static_cast<int>(std::max(left, 0ms).count()));
		if (found == -1 && errno == EINTR)
			continue;
		if (found <= 0)
			return false;
		take(ready[0], out_, out_text_);
		take(ready[1], err_, err_text_);
	}
	return true;
}

bool child_process::wait_for_error(const std::string &text, std::chrono::milliseconds timeout)
{
	auto found = [&] { return err_text_.find(text) != std::string::npos; };

	read_until([&] { return found() || !err_open(); }, clock::now() + timeout);
	return found();
}

int child_process::exit_status(std::chrono::milliseconds timeout)
{
	auto deadline = clock::now() + timeout;
	int status;

	while (pid_ > 0) {
		pid_t got = waitpid(pid_, &status, WNOHANG);
		if (got == pid_) {
			pid_ = -1;
			return exit_code(status);
		}
		if (got == -1 && errno == ECHILD)
			pid_ = -1;	// not ours to wait for, nor to kill
		if (got == -1 || clock::now() >= deadline)
			break;
		// A millisecond's nap that takes in what the child writes meanwhile,
		// so that a full pipe cannot hold it from exiting.
		auto nap = std::min(deadline, clock::now() + 1ms);
		read_until([] { return false; }, nap);
		std::this_thread::sleep_until(nap);
	}
	return -1;
}

exit_report child_process::finish(std::chrono::milliseconds timeout)
{
	int status = -1;

	// Finished already: waitpid(-1) or kill(-1) must never be reached.
	if (pid_ <= 0)
		return {status, out_text_, err_text_};
	if (read_until([&] { return !out_open() && !err_open(); }, clock::now() + timeout)) {
		int raw;
		if (waitpid(pid_, &raw, 0) == pid_)
			status = exit_code(raw);
		pid_ = -1;
	} else {
		stop();
	}
	return {status, out_text_, err_text_};
}

exit_report run_in_its_directory(const std::string &path, const std::string &args, isolation how,
				 std::chrono::milliseconds timeout)
{
	child_process program({"sh", "-c", "cd \"${0%/*}\" && exec \"./${0##*/}\" " + args, path},
			      output::piped, how);

	return program.finish(timeout);
}

exit_report run_client(const std::vector<std::string> &args, output out, isolation how)
{
	std::vector<std::string> argv = {VX_CLIENT_PATH};

	argv.insert(argv.end(), args.begin(), args.end());
	child_process client(argv, out, how);
	return client.finish();
}
