#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "peer_process.h"
#include "proc_status.h"
#include "pty_shell.h"
#include "server_process.h"

// Processes of the test's own, each of them the target of one real client:
// what is evidently no message server is refused and left unharmed, what
// serves the README's protocol in any of the usual ways is served.

namespace {

bool has_signal(pid_t pid, const char *mask, int sig)
{
	std::string hex = proc_status(pid, mask);

	return !hex.empty() && (std::stoull(hex, nullptr, 16) >> (sig - 1) & 1);
}

// A signal's short name, such as USR1 or RTMIN+3.
std::string signal_name(int sig)
{
	if (sig >= SIGRTMIN && sig <= SIGRTMAX)
		return "RTMIN+" + std::to_string(sig - SIGRTMIN);
	const char *name = sigabbrev_np(sig);
	return name ? name : std::to_string(sig);
}

std::string signal_names(pid_t pid, const char *mask)
{
	std::string names;

	for (int sig = 1; sig <= 64; sig++)
		if (has_signal(pid, mask, sig))
			names += (names.empty() ? "" : " ") + signal_name(sig);
	return names.empty() ? "-" : names;
}

// What the client can see of the target, for the report of a failing row.
std::string seen_in_proc(pid_t pid)
{
	std::ifstream wchan_file("/proc/" + std::to_string(pid) + "/wchan");
	std::string wchan;

	std::getline(wchan_file, wchan);
	return "State " + proc_status(pid, "State") + "; SigBlk " + signal_names(pid, "SigBlk") +
	       "; SigIgn " + signal_names(pid, "SigIgn") + "; SigCgt " + signal_names(pid, "SigCgt") +
	       "; wchan " + wchan;
}

bool asleep(pid_t pid)
{
	return proc_status(pid, "State").starts_with("S");
}

// Done with whatever it was sent: dead (a zombie, as nobody reaps it
// before the test ends), or asleep with no user signal still on its way.
bool settled(pid_t pid)
{
	std::string state = proc_status(pid, "State");

	return state.starts_with("Z") || (state.starts_with("S") && !signal_pending(pid, SIGUSR1) &&
					  !signal_pending(pid, SIGUSR2));
}

// A process of the test's own for the client to be pointed at.
class client_target {
public:
	virtual ~client_target() = default;
	virtual pid_t pid() const = 0;
	// Set up as it will stay: takes, catches or leaves the signals as it
	// will when the client looks.
	virtual bool ready() { return true; }
	// What it has written as messages, once that holds size bytes.
	virtual std::string messages(size_t) { return ""; }
};

// An interactive shell on its own terminal, ready once it has written its
// prompt and sleeps with a signal caught that its start-up catches.
class shell_target : public client_target {
public:
	shell_target(const std::vector<std::string> &argv, int caught_when_ready)
		: shell_(argv), mark_(caught_when_ready)
	{
	}
	pid_t pid() const override { return shell_.pid(); }
	bool ready() override
	{
		return !shell_.screen().empty() && asleep(pid()) && has_signal(pid(), "SigCgt", mark_);
	}

private:
	pty_shell shell_;
	int mark_;
};

// A program that writes its PID line once set up.
class peer_target : public client_target {
public:
	explicit peer_target(const char *path) : peer_({path}) {}
	pid_t pid() const override { return peer_.pid(); }
	std::string messages(size_t size) override { return peer_.output(size, 30s); }

private:
	peer_process peer_;
};

class server_target : public client_target {
public:
	pid_t pid() const override { return server_.pid(); }
	std::string messages(size_t size) override { return server_.output(size, 30s); }

private:
	server_process server_;
};

class sleep_target : public client_target {
public:
	pid_t pid() const override { return sleep_.pid(); }
	bool ready() override { return proc_status(pid(), "Name") == "sleep" && asleep(pid()); }

private:
	child_process sleep_{{"sleep", "600"}};
};

enum class verdict { refused, cannot_tell, served };

struct target_process_case {
	const char *name;
	std::unique_ptr<client_target> (*start)();
	verdict expected;
	const char *why;	// what a refusal says of the target, after its PID
	const char *needs;	// a program the row cannot run without, if any
};

using vx_test::PrintTo;

// The reasons of the refusals, after the target's PID.
constexpr const char *would_die = " would be killed by SIGUSR1";
constexpr const char *re_raises = " catches SIGUSR1 with nearly every other signal, as a shell does";

// The refusal names the target first and says last that it is no server;
// why, in between, is the client's to word.
bool refuses_as_no_server(const std::string &err, const std::string &pid)
{
	std::string start = "client: process " + pid;

	return err.starts_with(start) && err.size() > start.size() &&
	       !isdigit(static_cast<unsigned char>(err[start.size()])) &&
	       err.ends_with(": not a server\n");
}

// Where /proc cannot tell, the refusal says so, and what a peer can do.
bool refuses_as_cannot_tell(const std::string &err, const std::string &pid)
{
	return err.starts_with("client: cannot tell whether process " + pid + " ") &&
	       err.ends_with("; nothing sent\n");
}

class target_process : public testing::TestWithParam<target_process_case> {};

// seen: what /proc showed of the target before the client looked.
void expect_served(const exit_report &r, client_target &process, const std::string &seen)
{
	EXPECT_EQ(r.status, 0) << r.err << "seen: " << seen;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(process.messages(3), std::string("Hi", 3));
}

void expect_refused_unharmed(const exit_report &r, pid_t pid, const std::string &seen,
			     const target_process_case &c)
{
	EXPECT_EQ(r.status, 2) << r.err << "seen: " << seen;
	bool said = c.expected == verdict::refused ? refuses_as_no_server(r.err, std::to_string(pid))
						    : refuses_as_cannot_tell(r.err, std::to_string(pid));
	EXPECT_TRUE(said) << r.err;
	EXPECT_NE(r.err.find(std::to_string(pid) + c.why), std::string::npos) << r.err;
	EXPECT_FALSE(signal_pending(pid, SIGUSR1) || signal_pending(pid, SIGUSR2)) << seen_in_proc(pid);
	ASSERT_TRUE(eventually([&] { return settled(pid); }, 10s)) << seen_in_proc(pid);
	EXPECT_TRUE(asleep(pid)) << "the target was hurt: " << seen_in_proc(pid);
}

TEST_P(target_process, is_refused_unharmed_unless_it_serves)
{
	const target_process_case &c = GetParam();
	if (c.needs && find_in_path(c.needs).empty())
		GTEST_SKIP() << c.needs << " is not installed";
	std::unique_ptr<client_target> process = c.start();
	ASSERT_TRUE(eventually([&] { return process->ready(); })) << seen_in_proc(process->pid());
	std::string seen = seen_in_proc(process->pid());

	exit_report r = run_client({"-q", "-w", "30", std::to_string(process->pid()), "Hi"});
	if (c.expected == verdict::served)
		expect_served(r, *process, seen);
	else
		expect_refused_unharmed(r, process->pid(), seen, c);
}

template <class Target, class... Args>
std::unique_ptr<client_target> make(Args... args)
{
	return std::make_unique<Target>(args...);
}

const target_process_case target_processes[] = {
	// Each shell with a signal it is seen to catch once interactive: bash
	// all its terminating ones, SIGUSR1 among them; dash only SIGINT and
	// SIGCHLD.
	{"interactive_bash",
	 [] { return make<shell_target>(std::vector<std::string>{"bash", "--norc", "--noprofile", "-i"},
					SIGUSR1); },
	 verdict::refused, re_raises, "bash"},
	{"interactive_dash",
	 [] { return make<shell_target>(std::vector<std::string>{"dash", "-i"}, SIGINT); },
	 verdict::refused, would_die, "dash"},
	{"catches_every_terminating_signal", [] { return make<peer_target>(VX_CATCH_ALL_PATH); },
	 verdict::refused, re_raises, nullptr},
	{"sleep", [] { return make<sleep_target>(); }, verdict::refused, would_die, nullptr},
	// /proc/PID/status shows the main thread's mask, which blocks both;
	// the worker's, which blocks neither, is the one a signal would meet.
	{"blocks_in_its_main_thread_only", [] { return make<peer_target>(VX_MASKED_THREAD_PATH); },
	 verdict::refused, would_die, nullptr},
	{"our_server", [] { return make<server_target>(); }, verdict::served, "", nullptr},
	{"siginfo_peer", [] { return make<peer_target>(VX_PEER_SIGINFO_PATH); }, verdict::served, "",
	 nullptr},
	{"siginfo_peer_with_address_sanitizer",
	 [] { return make<peer_target>(VX_PEER_SIGINFO_ASAN_PATH); }, verdict::served, "", nullptr},
	// Asleep in sigwaitinfo it cannot be told from a process that waits
	// for another signal: refused, and told what a peer can do.
	{"sigwaitinfo_peer", [] { return make<peer_target>(VX_PEER_SIGWAITINFO_PATH); },
	 verdict::cannot_tell, " would survive SIGUSR1: it blocks the signal and sleeps in sigwait",
	 nullptr},
	{"signalfd_peer", [] { return make<peer_target>(VX_PEER_SIGNALFD_PATH); }, verdict::served, "",
	 nullptr},
};

INSTANTIATE_TEST_SUITE_P(client, target_process, testing::ValuesIn(target_processes),
			 vx_test::case_name{});

} // namespace
