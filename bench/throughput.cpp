// End-to-end throughput of a real client and server, beside the floor:
// pingpong making the same signal exchange with nothing else in it, and
// pingpong making the client's trace writes too.  Every row is the median
// of several runs, each with a fresh receiver.  CPU time comes from wait4;
// peak memory (VmHWM) and the bytes and calls written (/proc/PID/io) are
// read while the process still has them: the receiver before it is
// stopped, the sender at its exit, where ptrace holds it.  (ru_maxrss would
// not do: it keeps the parent's size from before exec.)  The sender takes
// its signals with sigtimedwait, so being traced costs it one stop at exec
// and one at exit, both outside the timing.  Every process is ended alike,
// by the tests' process helper: killed, then reaped by its PID.
//
// Then turns: several clients started together against one server, which
// serves one message at a time, beside the same clients sent one after
// another.  The clients take turns among themselves before they send; a
// client that still failed would show with its last error line.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "records.h"

namespace {

constexpr int REPEATS = 7;
constexpr int REPEATS_LONG = 3;
constexpr const char *TRACE_FILE = "trace.out";

struct sample {
	double wall = 0;		// seconds, from the sender's main to its exit
	double sender_cpu = 0;		// user + system seconds
	double receiver_cpu = 0;
	long sender_rss = 0;		// peak resident memory, KiB
	long receiver_rss = 0;
	long bytes = 0;			// written by the sender
	long writes = 0;		// write calls made by the sender
};

double seconds(const timeval &t)
{
	return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu(const rusage &usage)
{
	return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using std::chrono::steady_clock;

// A receiver with its output on a pipe, and the PID it announced on its
// first line: -1 when it could not be started or announced none.
struct receiver {
	std::unique_ptr<child_process> process;
	pid_t announced = -1;

	// What it has written after its PID line.
	std::string written() const
	{
		const std::string &out = process->out();

		return out.substr(out.find('\n') + 1);
	}
	// The same, read until that holds size bytes or the deadline has passed.
	std::string output(size_t size, steady_clock::time_point deadline)
	{
		process->read_until([&] { return written().size() >= size; }, deadline);
		return written();
	}
};

receiver start_receiver(const std::vector<std::string> &argv)
{
	receiver r;

	try {
		r.process = std::make_unique<child_process>(argv);
	} catch (const std::runtime_error &) {
		return r;
	}
	const std::string &out = r.process->out();
	if (r.process->read_until([&] { return out.find('\n') != std::string::npos; }, steady_clock::now() + 10s)
	    && out[0] != '\n')
		r.announced = std::stoi(out);
	return r;
}

// A field of /proc/PID/io or /proc/PID/status ("wchar", "VmHWM").
long proc_field(pid_t pid, const char *file, const std::string &name)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
	std::string line;

	while (std::getline(in, line))
		if (line.compare(0, name.size() + 1, name + ":") == 0)
			return std::stol(line.substr(name.size() + 1));
	return -1;
}

// The sender, traced and stopped right after exec.
pid_t start_traced(std::vector<std::string> argv, int out)
{
	std::vector<char *> args;
	int status;

	for (std::string &arg : argv)
		args.push_back(arg.data());
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out, 1);
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	if (pid < 0)
		return -1;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)
	    || ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) == -1) {
		kill_and_reap(pid);
		return -1;
	}
	return pid;
}

// Lets the traced sender run to its exit; times it, reads what it wrote,
// its peak memory and its exit status there, then ends it as every other
// child, which gives its CPU time.
int finish_traced(pid_t pid, sample &s)
{
	auto start = steady_clock::now();
	rusage usage{};
	int status;

	ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	while (wait4(pid, &status, 0, &usage) == pid) {
		if (WIFEXITED(status) || WIFSIGNALED(status)) {
			s.sender_cpu = cpu(usage);
			return exit_code(status);
		}
		if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
			s.wall = std::chrono::duration<double>(steady_clock::now() - start).count();
			s.bytes = proc_field(pid, "io", "wchar");
			s.writes = proc_field(pid, "io", "syscw");
			s.sender_rss = proc_field(pid, "status", "VmHWM");
			unsigned long exit_status = 0;
			bool told = ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &exit_status) == 0;
			bool reaped = kill_and_reap(pid, &usage) != -1;
			s.sender_cpu = cpu(usage);
			return told && reaped ? exit_code(static_cast<int>(exit_status)) : -1;
		}
		// Any other stop is a signal for the sender: hand it on.
		int sig = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
		ptrace(PTRACE_CONT, pid, nullptr, sig);
	}
	return -1;
}

// One message to a fresh receiver; the sender's argument "PID" becomes the
// receiver's.  expected is what the receiver must write, or empty to check
// only its length.
bool run_once(const std::vector<std::string> &receiver_argv, std::vector<std::string> sender_argv,
	      const char *trace, const std::string &expected, size_t expected_size, sample &s)
{
	receiver r = start_receiver(receiver_argv);
	if (r.announced <= 0)
		return false;
	int out = open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	rusage usage{};

	if (out == -1)
		return false;
	std::replace(sender_argv.begin(), sender_argv.end(), std::string("PID"), std::to_string(r.announced));
	pid_t sender = start_traced(sender_argv, out);
	close(out);
	int status = sender > 0 ? finish_traced(sender, s) : -1;
	std::string got = r.output(expected_size, steady_clock::now() + 10s);
	s.receiver_rss = proc_field(r.process->pid(), "status", "VmHWM");
	r.process->stop(&usage);
	s.receiver_cpu = cpu(usage);
	return status == 0 && got.size() == expected_size && (expected.empty() || got == expected);
}

template <class F>
double median(std::vector<sample> &runs, F field)
{
	std::vector<double> values;

	for (const sample &s : runs)
		values.push_back(static_cast<double>(field(s)));
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// One row of the table: who receives, who sends, where the trace goes.
struct variant {
	const char *name;
	std::vector<std::string> receiver_argv;
	std::vector<std::string> sender_argv;
	const char *trace;
	std::string expected;
	std::vector<sample> runs;
};

sample summary(std::vector<sample> &runs)
{
	sample m;

	m.wall = median(runs, [](const sample &s) { return s.wall; });
	m.sender_cpu = median(runs, [](const sample &s) { return s.sender_cpu; });
	m.receiver_cpu = median(runs, [](const sample &s) { return s.receiver_cpu; });
	for (const sample &s : runs) {
		m.sender_rss = std::max(m.sender_rss, s.sender_rss);
		m.receiver_rss = std::max(m.receiver_rss, s.receiver_rss);
	}
	m.bytes = runs[0].bytes;
	m.writes = runs[0].writes;
	return m;
}

// The variants take turns, so that a change in the machine's load falls
// on all of them alike.
void measure(std::vector<variant> &variants, size_t size, int repeats)
{
	for (int i = 0; i < repeats; i++)
		for (variant &v : variants) {
			sample s;
			if (!run_once(v.receiver_argv, v.sender_argv, v.trace, v.expected, size + 1, s)) {
				std::fprintf(stderr, "throughput: %s failed with %zu characters\n", v.name, size);
				std::exit(1);
			}
			v.runs.push_back(s);
		}
}

std::string message(size_t size)
{
	std::string text(size, ' ');

	for (size_t i = 0; i < size; i++)
		text[i] = static_cast<char>(' ' + (i * 37 + 11) % 95);
	return text;
}

void header()
{
	std::printf("%-5s %-16s %-9s %9s %9s %8s %10s %10s %8s %8s %8s %8s %7s %7s\n", "size", "row",
		    "trace to", "wall ms", "bits/s", "chars/s", "bytes", "writes", "snd cpu", "rcv cpu",
		    "snd KiB", "rcv KiB", "/floor", "/floor+w");
}

void row(size_t size, const char *name, const char *to, const sample &s, double floor, double floor_writes)
{
	double bits = 7.0 * static_cast<double>(size + 1);

	std::printf("%-5zu %-16s %-9s %9.2f %9.0f %8.0f %10ld %10ld %8.3f %8.3f %8ld %8ld", size, name, to,
		    s.wall * 1e3, bits / s.wall, static_cast<double>(size + 1) / s.wall, s.bytes, s.writes,
		    s.sender_cpu, s.receiver_cpu, s.sender_rss, s.receiver_rss);
	if (floor > 0)
		std::printf(" %7.2f %7.2f", s.wall / floor, s.wall / floor_writes);
	std::printf("\n");
}

// The client with -q writes nothing, so its floor is the bare exchange.
void quiet_rows(const std::vector<std::string> &server, const std::vector<std::string> &floor)
{
	for (size_t size : {static_cast<size_t>(2048), static_cast<size_t>(16384)}) {
		std::string n = std::to_string(size);
		std::string text = message(size);
		std::vector<variant> rows = {
			{"pingpong", floor, {VX_PINGPONG_PATH, "send", "PID", n}, "/dev/null", "", {}},
			{"client -q", server, {VX_CLIENT_PATH, "-q", "PID", text}, "/dev/null", text + '\0', {}},
		};
		measure(rows, size, REPEATS_LONG);
		sample bare = summary(rows[0].runs);
		row(size, rows[0].name, "-", bare, 0, 0);
		row(size, rows[1].name, "-", summary(rows[1].runs), bare.wall, bare.wall);
	}
}

// Turns: several clients of TURN_SIZE characters each, distinct texts.
constexpr size_t TURN_SIZE = 256;
constexpr int TURN_RUNS = 3;

struct turn_case {
	int clients;
	bool quiet;		// -q; else the trace goes to /dev/null
};

const turn_case TURN_CASES[] = {{8, true}, {32, true}, {100, true}, {8, false}, {32, false}};

// Distinct from its first characters on, so that a cut-off record still
// shows whose it was; all of one length, so that no text is a prefix of
// another.
std::string turn_text(int who)
{
	char tag[16];
	std::string text(TURN_SIZE, ' ');

	std::snprintf(tag, sizeof tag, "%03d:", who);
	text.replace(0, 4, tag);
	for (size_t i = 4; i < TURN_SIZE; i++)
		text[i] = static_cast<char>(' ' + (i * 37 + 11 + static_cast<size_t>(who) * 13) % 95);
	return text;
}

struct turn_run {
	bool ran = false;		// every process could be started
	double total = 0;		// seconds, first start to last exit
	int delivered = 0;
	int exited_ok = 0;
	int records = 0;		// records of the output, zero byte included
	int cut = 0;			// records that are a prefix of a text only
	int mixed = 0;			// records that are neither text nor prefix
	bool unterminated = false;	// output does not end with a zero byte
	std::vector<std::string> failures;	// one line per failed client
};

double since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last line a client wrote to its standard error.
std::string last_line(const std::string &err)
{
	std::string text = err;

	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	size_t at = text.rfind('\n');
	return at == std::string::npos ? text : text.substr(at + 1);
}

// Checks every record of the server's output against the texts; a client
// is delivered when it exited 0 and its text is exactly one whole record.
void check_records(const std::string &out, const std::vector<std::string> &texts,
		   const std::vector<int> &status, turn_run &run)
{
	std::map<std::string, int> whole;
	std::vector<std::string> records = split_records(out);

	run.unterminated = !out.empty() && out.back() != '\0';
	run.records = static_cast<int>(records.size()) - (run.unterminated ? 1 : 0);
	for (size_t r = 0; r < records.size(); r++) {
		const std::string &record = records[r];
		bool closed = r < static_cast<size_t>(run.records);
		bool is_text = false;
		bool is_prefix = false;
		for (const std::string &text : texts) {
			is_text = is_text || record == text;
			is_prefix = is_prefix || text.compare(0, record.size(), record) == 0;
		}
		if (is_text && closed)
			whole[record]++;
		else if (is_prefix)
			run.cut++;
		else
			run.mixed++;
	}
	for (size_t i = 0; i < texts.size(); i++)
		if (status[i] == 0 && whole[texts[i]] == 1)
			run.delivered++;
}

// Longer than any client takes, its minute of waiting included.
constexpr auto CLIENT_BOUND = 300s;

// One run: every client against one fresh server, all started at once
// (together) or each once the one before has exited.
turn_run run_turns(const turn_case &c, bool together)
{
	turn_run run;
	std::vector<std::string> texts;
	std::vector<std::unique_ptr<child_process>> clients;
	std::vector<int> status(static_cast<size_t>(c.clients), -1);
	std::vector<double> exited(static_cast<size_t>(c.clients), 0);
	auto nothing_more = [] { return false; };

	for (int i = 0; i < c.clients; i++)
		texts.push_back(turn_text(i));
	receiver r = start_receiver({VX_SERVER_PATH});
	if (r.announced <= 0)
		return run;
	std::string server_pid = std::to_string(r.announced);
	auto start = steady_clock::now();
	auto give_up = start + CLIENT_BOUND;
	// Whether client i has exited within timeout; its status and time if so.
	auto reaped = [&](int i, std::chrono::milliseconds timeout) {
		status[i] = clients[i]->exit_status(timeout);
		if (status[i] == -1)
			return false;
		exited[i] = since(start);
		return true;
	};
	for (int i = 0; i < c.clients; i++) {
		std::vector<std::string> argv = {VX_CLIENT_PATH, server_pid, texts[i]};
		if (c.quiet)
			argv.insert(argv.begin() + 1, "-q");
		try {
			clients.push_back(std::make_unique<child_process>(argv, output::null));
		} catch (const std::runtime_error &) {
			return run;
		}
		if (!together && !reaped(i, CLIENT_BOUND))
			clients[i]->stop();
	}
	// Each is looked at every millisecond, so that every exit time is
	// taken alike, whichever client ends first.
	for (int left = c.clients; together && left > 0 && steady_clock::now() < give_up;) {
		for (int i = 0; i < c.clients; i++)
			if (status[i] == -1 && reaped(i, 0ms))
				left--;
		std::this_thread::sleep_for(1ms);
	}
	run.ran = true;
	for (int i = 0; i < c.clients; i++) {
		run.total = std::max(run.total, exited[i]);
		if (status[i] == 0)
			run.exited_ok++;
		clients[i]->read_until(nothing_more, steady_clock::now());
		if (status[i] != 0) {
			char line[512];
			std::snprintf(line, sizeof line, "client %d exited %d at %.3f s: %s", i, status[i],
				      exited[i], last_line(clients[i]->err()).c_str());
			run.failures.push_back(line);
		}
	}
	// A message left open by a client that gave up is closed, with its
	// zero byte, at the server's next tick; a second is room enough.
	auto settle = run.exited_ok == c.clients ? 50ms : 1500ms;
	r.process->read_until(nothing_more, steady_clock::now() + settle);
	r.process->stop();
	r.process->read_until(nothing_more, steady_clock::now() + 1s);
	check_records(r.written(), texts, status, run);
	return run;
}

double median_of(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

// Each run sends the clients together, then one after another, so that
// the ratio of the two is taken under the same load.
void turns()
{
	std::printf("\nTurns: clients of %zu characters, distinct texts, one fresh server per run;\n"
		    "wall time from the first start to the last exit.  \"together\": all started at\n"
		    "once; \"apart\": each once the one before has exited.  Delivered: exited 0 and\n"
		    "its text exactly one whole record of the output, over all %d runs.  The ratio\n"
		    "together / apart is taken within each run; min, median and max of the runs.\n\n",
		    TURN_SIZE, TURN_RUNS);
	std::printf("%-8s %-6s %12s %12s %10s %10s %22s  %s\n", "clients", "trace", "delivered",
		    "delivered", "together", "apart", "together / apart", "records");
	std::printf("%-8s %-6s %12s %12s %10s %10s %22s\n", "", "", "together", "apart", "median s",
		    "median s", "min   median    max");
	for (const turn_case &c : TURN_CASES) {
		std::vector<double> together_total, apart_total, ratio;
		int together_delivered = 0, apart_delivered = 0, cut = 0, mixed = 0;
		std::vector<std::string> failures;
		for (int i = 0; i < TURN_RUNS; i++) {
			turn_run together = run_turns(c, true);
			turn_run apart = run_turns(c, false);
			if (!together.ran || !apart.ran) {
				std::fprintf(stderr, "throughput: turns could not start its processes\n");
				std::exit(1);
			}
			together_total.push_back(together.total);
			apart_total.push_back(apart.total);
			ratio.push_back(apart.total > 0 ? together.total / apart.total : 0);
			together_delivered += together.delivered;
			apart_delivered += apart.delivered;
			cut += together.cut + apart.cut;
			mixed += together.mixed + apart.mixed;
			for (const turn_run *run : {&together, &apart})
				failures.insert(failures.end(), run->failures.begin(), run->failures.end());
		}
		std::sort(ratio.begin(), ratio.end());
		int all = c.clients * TURN_RUNS;
		std::printf("%-8d %-6s %8d/%-3d %8d/%-3d %10.3f %10.3f %6.2f %7.2f %6.2f  cut %d, mixed %d\n",
			    c.clients, c.quiet ? "-q" : "null", together_delivered, all, apart_delivered,
			    all, median_of(together_total), median_of(apart_total), ratio.front(),
			    median_of(ratio), ratio.back(), cut, mixed);
		for (const std::string &line : failures)
			std::printf("        %s\n", line.c_str());
	}
}

// Every single-sender row, beside its floors.
void table()
{
	const std::vector<std::string> server = {VX_SERVER_PATH};
	const std::vector<std::string> floor = {VX_PINGPONG_PATH, "receive"};
	const size_t sizes[] = {64, 256, 1024, 2048};

	std::printf("Each row: the median of %d runs (%d from 1024 characters on), rows taking\n"
		    "turns.  pingpong is the floor: the bare signal exchange, and the exchange\n"
		    "plus the client's trace writes (same count, same destination).  The ratios\n"
		    "divide wall times.\n\n",
		    REPEATS, REPEATS_LONG);
	header();
	for (size_t size : sizes) {
		std::string n = std::to_string(size);
		std::string text = message(size);
		std::vector<variant> rows = {{"pingpong", floor, {VX_PINGPONG_PATH, "send", "PID", n}, "/dev/null", "", {}}};
		for (const char *to : {"/dev/null", TRACE_FILE}) {
			if (to == TRACE_FILE && size > 256)
				break;
			rows.push_back({"pingpong+writes", floor, {VX_PINGPONG_PATH, "send", "PID", n, "trace"}, to, "", {}});
			rows.push_back({"client/server", server, {VX_CLIENT_PATH, "PID", text}, to, text + '\0', {}});
		}
		measure(rows, size, size < 1024 ? REPEATS : REPEATS_LONG);
		sample bare = summary(rows[0].runs);
		row(size, rows[0].name, "-", bare, 0, 0);
		for (size_t i = 1; i < rows.size(); i += 2) {
			const char *shown = rows[i].trace == TRACE_FILE ? "file" : "/dev/null";
			sample writes = summary(rows[i].runs);
			row(size, rows[i].name, shown, writes, 0, 0);
			row(size, rows[i + 1].name, shown, summary(rows[i + 1].runs), bare.wall, writes.wall);
		}
	}
	quiet_rows(server, floor);
	unlink(TRACE_FILE);
}

} // namespace

// Both parts; "table" or "turns" runs one of them only.
int main(int ac, char **av)
{
	std::string only = ac == 2 ? av[1] : "";

	if (ac > 2 || (ac == 2 && only != "table" && only != "turns")) {
		std::fprintf(stderr, "usage: throughput [table | turns]\n");
		return 2;
	}
	if (only != "turns")
		table();
	if (only != "table")
		turns();
	return 0;
}
