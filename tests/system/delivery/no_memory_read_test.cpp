// A process asleep in sigwait shows what it waits for as unblocked, and
// /proc does not say which signals those are; the one place that would
// is its memory, which neither program reads.  Under strace, the client
// judging such a target and the server judging such a sender each say
// that they cannot tell, open no /proc/PID/mem and call neither
// process_vm_readv nor ptrace; the process looked at sleeps on, with
// nothing sent to it.

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "forked.h"
#include "proc_status.h"
#include "pty_shell.h"
#include "server_process.h"

namespace {

using vx_test::PrintTo;

// The calls a look into another process's memory would need, and the
// opens that would show one through /proc.  LeakSanitizer cannot run
// under ptrace; leaks are looked for elsewhere.
std::vector<std::string> strace_into(const std::string &log)
{
	return {"strace", "-f", "-qq", "-e", "signal=none", "-E", "ASAN_OPTIONS=detect_leaks=0",
		"-e", "trace=openat,open,process_vm_readv,ptrace", "-o", log};
}

// The words both programs give for such a process, after its PID.
const std::string unseen_wait =
	" would survive SIGUSR1: it blocks the signal and sleeps in sigwait, for signals /proc does "
	"not name (a peer is known by a handler or a signalfd for both signals)";

// One of the two programs, under strace, judging the process asleep.
class sigwait_judge {
public:
	explicit sigwait_judge(const std::string &log) : log_(log) {}
	virtual ~sigwait_judge() { unlink(log_.c_str()); }
	// Where the process asleep sends its one bit first; 0 for nowhere.
	virtual pid_t sent_to() const { return 0; }
	// What the program says of the process, once it has judged it.
	virtual std::string verdict(pid_t asleep) = 0;
	// The log, once strace has written all of it.
	virtual std::string log() = 0;

protected:
	std::string log_text() const
	{
		std::ifstream in(log_);
		std::stringstream text;

		text << in.rdbuf();
		return text.str();
	}
	std::string log_;
};

class client_judge : public sigwait_judge {
public:
	using sigwait_judge::sigwait_judge;
	std::string verdict(pid_t asleep) override
	{
		std::vector<std::string> argv = strace_into(log_);
		argv.insert(argv.end(), {VX_CLIENT_PATH, "-q", "-w", "5", std::to_string(asleep), "Hi"});
		exit_report r = child_process(argv).finish();
		EXPECT_EQ(r.status, 2) << r.err;
		return r.err;
	}
	std::string log() override { return log_text(); }
};

// strace runs beside the server (-D), so that the server keeps the PID
// its child was given, and ends once the server has.
class server_judge : public sigwait_judge {
public:
	explicit server_judge(const std::string &log)
		: sigwait_judge(log),
		  server_(std::make_unique<server_process>(nullptr, placement{}, with_strace(log)))
	{
		tracer_ = proc_status(server_->pid(), "TracerPid");
	}
	pid_t sent_to() const override { return server_->pid(); }
	std::string verdict(pid_t asleep) override
	{
		std::string said = "server: cannot tell whether sender " + std::to_string(asleep) +
				   unseen_wait + "; its bit dropped unanswered\n";
		return server_->errors(said, 30s);
	}
	std::string log() override
	{
		server_.reset();
		std::string tracer = "/proc/" + tracer_;
		struct stat seen;
		EXPECT_TRUE(eventually([&] { return stat(tracer.c_str(), &seen) == -1; }))
			<< "strace outlived the server";
		return log_text();
	}

private:
	static std::vector<std::string> with_strace(const std::string &log)
	{
		std::vector<std::string> argv = strace_into(log);
		argv.insert(argv.begin() + 1, "-D");
		return argv;
	}

	std::unique_ptr<server_process> server_;
	std::string tracer_;
};

struct sigwait_case {
	const char *name;
	std::unique_ptr<sigwait_judge> (*start)(const std::string &log);
	const char *before;	// what the line says before the PID
	const char *after;	// and after the words of an unseen wait
};

class sigwait_process : public testing::TestWithParam<sigwait_case> {};

TEST_P(sigwait_process, is_judged_without_a_look_into_its_memory)
{
	const sigwait_case &c = GetParam();
	if (find_in_path("strace").empty())
		GTEST_SKIP() << "strace is not installed";
	std::unique_ptr<sigwait_judge> judge = c.start(testing::TempDir() + "sigwait-" + c.name + "-" +
						       std::to_string(getpid()));
	pid_t to = judge->sent_to();
	forked asleep([to](forked &self) {
		sigset_t both;
		sigemptyset(&both);
		sigaddset(&both, SIGUSR1);
		sigaddset(&both, SIGUSR2);
		if (sigprocmask(SIG_BLOCK, &both, nullptr) == -1 || (to > 0 && kill(to, SIGUSR1) == -1))
			return false;
		self.tell();
		siginfo_t info;
		return sigwaitinfo(&both, &info) == -1;
	});
	ASSERT_TRUE(asleep.hear());
	auto sleeps = [&] { return system_call_in(asleep.pid()) == SYS_rt_sigtimedwait; };
	ASSERT_TRUE(eventually(sleeps));
	std::string pid = std::to_string(asleep.pid());

	std::string said = judge->verdict(asleep.pid());
	std::string log = judge->log();

	if (said.find("ptrace") != std::string::npos)
		GTEST_SKIP() << "strace cannot trace here: " << said;
	EXPECT_EQ(said, c.before + pid + unseen_wait + c.after);
	EXPECT_NE(log.find("\"/proc/" + pid + "/task"), std::string::npos)
		<< "its threads were not looked at: " << log;
	for (const char *read_in : {"/mem\"", "\"mem\"", "process_vm_readv(", "ptrace("})
		EXPECT_EQ(log.find(read_in), std::string::npos) << read_in << " in\n" << log;
	EXPECT_TRUE(sleeps()) << "the process was woken: " << proc_status(asleep.pid(), "State");
	EXPECT_FALSE(signal_pending(asleep.pid(), SIGUSR1) || signal_pending(asleep.pid(), SIGUSR2));
}

template <class Judge>
std::unique_ptr<sigwait_judge> judged_by(const std::string &log)
{
	return std::make_unique<Judge>(log);
}

const sigwait_case sigwait_cases[] = {
	{"by_the_client", judged_by<client_judge>, "client: cannot tell whether process ",
	 "; nothing sent\n"},
	{"by_the_server", judged_by<server_judge>, "server: cannot tell whether sender ",
	 "; its bit dropped unanswered\n"},
};

INSTANTIATE_TEST_SUITE_P(delivery, sigwait_process, testing::ValuesIn(sigwait_cases),
			 vx_test::case_name{});

} // namespace
