#include "pty_shell.h"

#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

extern char **environ;

std::string find_in_path(const std::string &program)
{
	const char *path = getenv("PATH");
	std::string dirs = path ? path : "/usr/bin:/bin";

	for (size_t start = 0; start <= dirs.size();) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		std::string candidate = dirs.substr(start, end - start) + "/" + program;
		if (end > start && access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return "";
}

// Only async-signal-safe calls between fork and exec: the slave side
// becomes the controlling terminal of the new session and its standard
// streams; the shell starts with nothing blocked, whatever the test holds.
[[noreturn]] static void become_shell(const char *slave, char *const argv[])
{
	sigset_t nothing;

	sigemptyset(&nothing);
	sigprocmask(SIG_SETMASK, &nothing, nullptr);
	if (setsid() == -1)
		_exit(126);
	int fd = open(slave, O_RDWR);
	if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) == -1)
		_exit(126);
	for (int stream = 0; stream < 3; stream++)
		dup2(fd, stream);
	if (fd > 2)
		close(fd);
	closefrom(3);
	execve(argv[0], argv, environ);
	_exit(127);
}

pty_shell::pty_shell(const std::vector<std::string> &argv)
{
	std::string path = find_in_path(argv.at(0));
	if (path.empty())
		throw std::runtime_error(argv[0] + " is not installed");
	std::vector<std::string> args = argv;
	args[0] = path;
	std::vector<char *> exec_args;
	for (std::string &arg : args)
		exec_args.push_back(arg.data());
	exec_args.push_back(nullptr);

	terminal_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	char slave[128];
	if (terminal_ < 0 || grantpt(terminal_) || unlockpt(terminal_) ||
	    ptsname_r(terminal_, slave, sizeof slave) ||
	    fcntl(terminal_, F_SETFL, O_NONBLOCK) == -1) {
		if (terminal_ >= 0)
			close(terminal_);
		throw std::runtime_error("no pseudo-terminal");
	}
	pid_ = fork();
	if (pid_ == 0)
		become_shell(slave, exec_args.data());
	if (pid_ < 0) {
		close(terminal_);
		throw std::runtime_error("cannot fork");
	}
}

// The shell goes before its terminal: a hang-up would have it end itself.
pty_shell::~pty_shell()
{
	kill_and_reap(pid_);
	close(terminal_);
}

const std::string &pty_shell::screen()
{
	char buf[4096];
	ssize_t got;

	while ((got = read(terminal_, buf, sizeof buf)) > 0)
		screen_.append(buf, static_cast<size_t>(got));
	return screen_;
}

// The master side does not block: a full input queue is waited out.
bool pty_shell::type(const std::string &line)
{
	std::string keys = line + "\n";

	for (size_t done = 0; done < keys.size();) {
		ssize_t put = write(terminal_, keys.data() + done, keys.size() - done);
		struct pollfd room = {terminal_, POLLOUT, 0};
		if (put > 0)
			done += static_cast<size_t>(put);
		else if (put == -1 && errno == EAGAIN && poll(&room, 1, 10000) == 1)
			continue;
		else
			return false;
	}
	return true;
}
