#include "server_process.h"

#include "proc_status.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <fstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>

// Both user signals blocked, or waiting for them (which shows them as
// unblocked for the while): from then on a bit cannot kill the server.
static bool is_ready(pid_t pid)
{
	std::string blocked = proc_status(pid, "SigBlk");
	unsigned long long both = 1ULL << (SIGUSR1 - 1) | 1ULL << (SIGUSR2 - 1);

	return system_call_in(pid) == SYS_rt_sigtimedwait ||
	       (!blocked.empty() && (std::stoull(blocked, nullptr, 16) & both) == both);
}

server_process::server_process(const char *output_path, const placement &where,
			       const std::vector<std::string> &run_under)
{
	start(output_path, where, run_under, {});
}

server_process::server_process(silence_bound bound, const placement &where)
{
	start(nullptr, where, {}, {"-s", std::to_string(bound.seconds)});
}

server_process::server_process(const server_arguments &args, const placement &where)
{
	start(nullptr, where, {}, args.list);
}

void server_process::start(const char *output_path, const placement &where,
			   const std::vector<std::string> &run_under, const std::vector<std::string> &args)
{
	std::vector<std::string> argv = run_under, command = {VX_SERVER_PATH};

	command.insert(command.end(), args.begin(), args.end());
	const std::vector<std::string> server = placed(where, command);

	argv.insert(argv.end(), server.begin(), server.end());

	child_ = output_path ? std::make_unique<child_process>(argv, std::string(output_path))
			     : std::make_unique<child_process>(argv);
	if (output_path) {
		if (!eventually([&] { return is_ready(pid()); }, 10s))
			throw std::runtime_error("server does not take signals");
		return;
	}
	const std::string &out = child_->out();
	if (!child_->read_until([&] { return out.find('\n') != std::string::npos; },
				child_process::clock::now() + 10s))
		throw std::runtime_error("server wrote no PID line");
	after_pid_line_ = out.find('\n') + 1;
	pid_line_ = out.substr(0, after_pid_line_ - 1);
}

// All that fd holds.
static std::string file_text(int fd)
{
	std::string text;
	char block[4096];
	ssize_t got;

	for (off_t at = 0; (got = pread(fd, block, sizeof block, at)) > 0; at += got)
		text.append(block, static_cast<size_t>(got));
	return text;
}

server_process::server_process(filling_output out, const placement &where)
{
	// Past the limit a write fails with EFBIG, after a SIGXFSZ that would
	// kill the server: ignored here, it stays ignored in the server.
	std::signal(SIGXFSZ, SIG_IGN);
	output_file_ = memfd_create("server-output", MFD_CLOEXEC);
	if (output_file_ < 0)
		throw std::runtime_error("memfd_create");
	// Opened by the child before it execs, while it still holds the file.
	child_ = std::make_unique<child_process>(placed(where, {VX_SERVER_PATH}),
						 "/proc/self/fd/" + std::to_string(output_file_));
	// The server announces itself once it takes the user signals.
	if (!eventually([&] { return file_text(output_file_).find('\n') != std::string::npos; }, 10s))
		throw std::runtime_error("server wrote no PID line");
	std::string text = file_text(output_file_);
	after_pid_line_ = text.find('\n') + 1;
	pid_line_ = text.substr(0, after_pid_line_ - 1);
	rlim_t limit = after_pid_line_ + out.room;
	struct rlimit fill = {limit, limit};
	if (prlimit(pid(), RLIMIT_FSIZE, &fill, nullptr) != 0)
		throw std::runtime_error("cannot limit the server's output");
}

server_process::~server_process()
{
	child_.reset();
	if (output_file_ >= 0)
		close(output_file_);
}

// Reads until done holds or the timeout passes, then takes in what else
// is there already.  done also holds once the pipe it looks at is at its
// end, so that nothing waits on a pipe that can bring no more.
static void read_for(child_process &child, const std::function<bool()> &done,
		     std::chrono::milliseconds timeout)
{
	child.read_until(done, child_process::clock::now() + timeout);
	child.read_until([] { return false; }, child_process::clock::now());
}

std::string server_process::output(size_t size, std::chrono::milliseconds timeout)
{
	if (output_file_ >= 0) {
		eventually([&] { return file_text(output_file_).size() - after_pid_line_ >= size; },
			   timeout);
		return file_text(output_file_).substr(after_pid_line_);
	}
	const std::string &out = child_->out();

	read_for(*child_, [&] { return out.size() - after_pid_line_ >= size || !child_->out_open(); },
		 timeout);
	return out.substr(after_pid_line_);
}

std::string server_process::errors(const std::string &text, std::chrono::milliseconds timeout)
{
	const std::string &err = child_->err();

	read_for(*child_, [&] { return err.find(text) != std::string::npos || !child_->err_open(); },
		 timeout);
	return err;
}

int server_process::exit_status(std::chrono::milliseconds timeout)
{
	return child_->exit_status(timeout);
}

// Sleeping with nothing pending means back in its wait after the last
// bit: the server writes a completed character before it waits again.
bool server_process::wait_idle(std::chrono::milliseconds timeout) const
{
	return eventually([&] {
		return proc_status(pid(), "State").starts_with("S") &&
		       !signal_pending(pid(), SIGUSR1) && !signal_pending(pid(), SIGUSR2);
	}, timeout);
}

void server_process::close_output()
{
	child_->close_output();
}

bool server_process::shrink_output_pipe()
{
	return fcntl(child_->output_fd(), F_SETPIPE_SZ, static_cast<int>(sysconf(_SC_PAGESIZE))) > 0;
}

int server_process::unread_output() const
{
	int waiting = 0;

	return ioctl(child_->output_fd(), FIONREAD, &waiting) == 0 ? waiting : 0;
}

long server_process::cpu_ticks() const
{
	std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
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
