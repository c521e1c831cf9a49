// End-to-end throughput of a real client and server, beside the floor:
// pingpong making the same signal exchange with nothing else in it (on one
// CPU, across two, and where the scheduler puts it), and pingpong making
// the client's trace writes too.  Every row is several runs, each with a
// fresh receiver, and every ratio is taken run by run, between rows of the
// same round.  client -q is also measured on one CPU, as the programs ran
// before they chose a CPU, beside the bare exchange (kill and sigwaitinfo
// alone) on one CPU, on an idle machine, beside a noisy neighbour and with
// a busy loop on every CPU.  CPU time
// comes from wait4; peak memory (VmHWM) and the bytes and calls written
// (/proc/PID/io) are read while the process still has them: the receiver
// before it is stopped, the sender at its exit, where ptrace holds it.
// (ru_maxrss would not do: it keeps the parent's size from before exec.)
// The sender takes its signals with sigtimedwait, so being traced costs it
// one stop at exec and one at exit, both outside the timing.  Every
// process is ended alike, by the tests' process helper: killed, then
// reaped by its PID.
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
#include <random>
#include <string>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "placement.h"
#include "records.h"

namespace {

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

// The sender, placed, traced and stopped right after exec.  Placed here
// rather than through the placing program, so that its timing holds no
// second exec.
pid_t start_traced(std::vector<std::string> argv, int out, const placement &where)
{
	std::vector<char *> args;
	int status;

	for (std::string &arg : argv)
		args.push_back(arg.data());
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out, 1);
		if (!place(where))
			_exit(126);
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
	      const placement &sender_at, const char *trace, const std::string &expected, size_t expected_size,
	      sample &s)
{
	receiver r = start_receiver(receiver_argv);
	if (r.announced <= 0)
		return false;
	int out = open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	rusage usage{};

	if (out == -1)
		return false;
	std::replace(sender_argv.begin(), sender_argv.end(), std::string("PID"), std::to_string(r.announced));
	pid_t sender = start_traced(sender_argv, out, sender_at);
	close(out);
	int status = sender > 0 ? finish_traced(sender, s) : -1;
	std::string got = r.output(expected_size, steady_clock::now() + 10s);
	s.receiver_rss = proc_field(r.process->pid(), "status", "VmHWM");
	r.process->stop(&usage);
	s.receiver_cpu = cpu(usage);
	return status == 0 && got.size() == expected_size && (expected.empty() || got == expected);
}

// The smallest, the middle and the largest of some runs' values.
struct spread {
	double min;
	double median;
	double max;
};

spread spread_of(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return {values.front(), values[values.size() / 2], values.back()};
}

template <class F>
spread spread_of(const std::vector<sample> &runs, F field)
{
	std::vector<double> values;

	for (const sample &s : runs)
		values.push_back(static_cast<double>(field(s)));
	return spread_of(values);
}

// Where the two sides of a row run.
struct sides {
	placement receiver;
	placement sender;
};

// Both sides where the scheduler puts them, their affinity calls failing:
// the programs as they ran before they chose a CPU for themselves.
const sides as_before = {{-1, affinity_calls::set_fails}, {-1, affinity_calls::set_fails}};
// Both sides as they are started, free to choose.
const sides by_themselves = {};

// One row of the table: who receives and who sends, where each runs,
// where the trace goes.
struct variant {
	std::string name;
	std::vector<std::string> receiver_argv;
	std::vector<std::string> sender_argv;
	placement sender_at;
	const char *trace;
	const char *shown;		// the trace's column: "-" for none
	std::string expected;
	std::vector<sample> runs;
};

const char *shown_as(const char *trace)
{
	return trace == std::string(TRACE_FILE) ? "file" : "/dev/null";
}

// The floor for size characters: the bare exchange, or with the client's
// trace writes when trace says where they go.
variant floor_row(const std::string &name, size_t size, const sides &at, const char *trace = nullptr)
{
	std::vector<std::string> sender = {VX_PINGPONG_PATH, "send", "PID", std::to_string(size)};

	if (trace)
		sender.push_back("trace");
	return {name, placed(at.receiver, {VX_PINGPONG_PATH, "receive"}), sender, at.sender,
		trace ? trace : "/dev/null", trace ? shown_as(trace) : "-", "", {}};
}

// The real programs; quiet adds -q.
variant client_row(const std::string &name, const std::string &text, const sides &at, bool quiet,
		   const char *trace = "/dev/null")
{
	std::vector<std::string> sender = {VX_CLIENT_PATH, "PID", text};

	if (quiet)
		sender.insert(sender.begin() + 1, "-q");
	return {name, placed(at.receiver, {VX_SERVER_PATH}), sender, at.sender, trace,
		quiet ? "-" : shown_as(trace), text + '\0', {}};
}

// The variants take turns, so that a change in the machine's load falls
// on all of them alike, and run i of each is taken in the same round.
void measure(std::vector<variant> &variants, size_t size, int repeats)
{
	for (int i = 0; i < repeats; i++)
		for (variant &v : variants) {
			sample s;
			if (!run_once(v.receiver_argv, v.sender_argv, v.sender_at, v.trace, v.expected, size + 1, s)) {
				std::fprintf(stderr, "throughput: %s failed with %zu characters\n", v.name.c_str(), size);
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
	std::printf("%-5s %-24s %-9s %9s %9s %9s %9s %8s %10s %10s %8s %8s %8s %8s\n", "size", "row", "trace to",
		    "wall ms", "min", "max", "bits/s", "chars/s", "bytes", "writes", "snd cpu", "rcv cpu", "snd KiB",
		    "rcv KiB");
}

// Medians, but for the wall time's spread and the peak memory, the most
// any run took.
void row(size_t size, const variant &v)
{
	const std::vector<sample> &runs = v.runs;
	double bits = 7.0 * static_cast<double>(size + 1);
	spread wall = spread_of(runs, [](const sample &s) { return s.wall; });
	long sender_rss = 0, receiver_rss = 0;

	for (const sample &s : runs) {
		sender_rss = std::max(sender_rss, s.sender_rss);
		receiver_rss = std::max(receiver_rss, s.receiver_rss);
	}
	std::printf("%-5zu %-24s %-9s %9.2f %9.2f %9.2f %9.0f %8.0f %10ld %10ld %8.3f %8.3f %8ld %8ld\n", size,
		    v.name.c_str(), v.shown, wall.median * 1e3, wall.min * 1e3, wall.max * 1e3, bits / wall.median,
		    static_cast<double>(size + 1) / wall.median, runs[0].bytes, runs[0].writes,
		    spread_of(runs, [](const sample &s) { return s.sender_cpu; }).median,
		    spread_of(runs, [](const sample &s) { return s.receiver_cpu; }).median, sender_rss, receiver_rss);
}

// A ratio of wall times taken within each run, of the rows at of and to:
// a change of load between runs falls on both sides of it alike.
struct ratio {
	size_t of;
	size_t to;
	const char *goal = "";
};

void ratio_rows(const std::vector<variant> &rows, const std::vector<ratio> &ratios)
{
	std::printf("      %-51s %7s %7s %7s\n", "ratio of wall times, run by run", "min", "median", "max");
	for (const ratio &r : ratios) {
		std::vector<double> each;
		for (size_t i = 0; i < rows[r.of].runs.size(); i++)
			each.push_back(rows[r.of].runs[i].wall / rows[r.to].runs[i].wall);
		spread s = spread_of(each);
		std::string what = rows[r.of].name + " / " + rows[r.to].name;
		std::printf("      %-51s %7.2f %7.2f %7.2f  %s\n", what.c_str(), s.min, s.median, s.max, r.goal);
	}
}

// The CPUs the one-CPU and two-CPU rows run on, from those the benchmark
// may use: the last one, and the one before it (-1 when there is none).
struct bench_cpus {
	int one = -1;
	int other = -1;
	sides one_cpu() const { return {{one}, {one}}; }
	sides two_cpus() const { return {{other}, {one}}; }
};

bench_cpus choose_cpus()
{
	std::vector<int> cpus = allowed_cpus();
	bench_cpus chosen;

	if (!cpus.empty())
		chosen.one = cpus.back();
	if (cpus.size() > 1)
		chosen.other = cpus[cpus.size() - 2];
	return chosen;
}

// The bare exchange on one CPU: kill and sigwaitinfo, nothing else.
variant bare_row(size_t size, const bench_cpus &cpus)
{
	sides at = cpus.one_cpu();

	return {"pingpong bare 1 CPU", placed(at.receiver, {VX_PINGPONG_PATH, "receive", "bare"}),
		{VX_PINGPONG_PATH, "send", "PID", std::to_string(size), "bare"}, at.sender, "/dev/null", "-", "", {}};
}

// The three floors of a size: on one CPU, across two (when there are two)
// and where the scheduler puts them; returns the indices of the first two,
// the second the same as the first when there is no second CPU.
std::pair<size_t, size_t> add_floors(std::vector<variant> &rows, size_t size, const bench_cpus &cpus)
{
	size_t one = rows.size();

	rows.push_back(floor_row("pingpong 1 CPU", size, cpus.one_cpu()));
	size_t two = one;
	if (cpus.other >= 0) {
		two = rows.size();
		rows.push_back(floor_row("pingpong 2 CPUs", size, cpus.two_cpus()));
	}
	rows.push_back(floor_row("pingpong", size, by_themselves));
	return {one, two};
}

// The runs of a size: seven up to 256 characters, five up to 2048, three
// beyond.
int repeats(size_t size)
{
	return size <= 256 ? 7 : size <= 2048 ? 5 : 3;
}

// The goals of the quiet rows on one kind of machine; "" for none.
struct quiet_goals {
	const char *to_one_cpu;		// client -q / client -q 1 CPU
	const char *to_as_before;	// client -q / client -q as before
	const char *one_cpu_to_bare;	// client -q 1 CPU / pingpong bare 1 CPU
};

// client -q writes nothing, so its floor is the bare exchange.  Beside
// it: the same programs on one CPU, and as they ran before they chose.
void quiet_rows(const bench_cpus &cpus, const quiet_goals &goals)
{
	for (size_t size : {static_cast<size_t>(2048), static_cast<size_t>(16384)}) {
		std::string text = message(size);
		std::vector<variant> rows;
		auto [one, two] = add_floors(rows, size, cpus);
		size_t bare = rows.size();
		rows.push_back(bare_row(size, cpus));
		size_t before = rows.size();
		rows.push_back(client_row("client -q as before", text, as_before, true));
		size_t pinned = rows.size();
		rows.push_back(client_row("client -q 1 CPU", text, cpus.one_cpu(), true));
		size_t client = rows.size();
		rows.push_back(client_row("client -q", text, by_themselves, true));
		measure(rows, size, repeats(size));
		for (const variant &v : rows)
			row(size, v);
		std::vector<ratio> ratios = {{client, pinned, goals.to_one_cpu}, {client, before, goals.to_as_before},
					     {pinned, bare, goals.one_cpu_to_bare}, {client, one}};
		if (two != one)
			ratios.push_back({client, two});
		ratios.push_back({before, one});
		ratios.push_back({one, bare});
		ratio_rows(rows, ratios);
	}
}

// One busy loop on each CPU the benchmark may use, while it lives.
std::vector<std::unique_ptr<child_process>> busy_loops()
{
	std::vector<std::unique_ptr<child_process>> loops;

	for (int cpu : allowed_cpus())
		loops.push_back(std::make_unique<child_process>(
			placed({cpu}, {"/bin/sh", "-c", "while :; do :; done"}), output::null));
	return loops;
}

// A noisy neighbour: one process bound to each CPU the benchmark may use,
// each busy for 4 to 16 ms, then asleep for 8 to 24 ms, at random, as a
// parallel build's short jobs come and go.  Killed and reaped when the
// object goes.
class noisy_neighbour {
public:
	noisy_neighbour()
	{
		for (int cpu : allowed_cpus()) {
			pid_t pid = fork();
			if (pid == 0 && !place({cpu}))
				_exit(126);
			if (pid == 0)
				bursts(static_cast<unsigned>(cpu) + 1);
			if (pid > 0)
				pids_.push_back(pid);
		}
	}
	~noisy_neighbour()
	{
		for (pid_t pid : pids_)
			kill_and_reap(pid);
	}
	noisy_neighbour(const noisy_neighbour &) = delete;
	noisy_neighbour &operator=(const noisy_neighbour &) = delete;

	size_t size() const { return pids_.size(); }

private:
	[[noreturn]] static void bursts(unsigned seed)
	{
		std::minstd_rand random(seed);

		for (;;) {
			auto until = steady_clock::now() + std::chrono::milliseconds(4 + random() % 13);
			while (steady_clock::now() < until)
				;
			std::this_thread::sleep_for(std::chrono::milliseconds(8 + random() % 17));
		}
	}

	std::vector<pid_t> pids_;
};

// Turns: several clients of TURN_SIZE characters each, distinct texts.
constexpr size_t TURN_SIZE = 256;
constexpr int TURN_RUNS = 3;

struct turn_case {
	int clients;
	bool quiet;		// -q; else the trace goes to /dev/null
	int runs;
};

// The bursts of a thousand and more take a minute a run: one run each.
const turn_case TURN_CASES[] = {{8, true, TURN_RUNS},	 {32, true, TURN_RUNS}, {100, true, TURN_RUNS},
				{1000, true, 1},	 {2000, true, 1},	{8, false, TURN_RUNS},
				{32, false, TURN_RUNS}};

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
	double client_cpu = 0;		// seconds, user and system, of all the clients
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

// Longer than any burst takes.
constexpr auto CLIENT_BOUND = 600s;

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
	// Only the clients are reaped between here and the server's stop.
	rusage before{};
	getrusage(RUSAGE_CHILDREN, &before);
	auto start = steady_clock::now();
	auto give_up = start + CLIENT_BOUND;
	// The server's output is taken in as it comes: a full pipe would hold
	// the server up, and a thousand messages fill one many times over.
	auto drain = [&] { r.process->read_until(nothing_more, steady_clock::now()); };
	// Whether client i has exited within timeout; its status and time if so.
	auto reaped = [&](int i, std::chrono::milliseconds timeout) {
		status[i] = clients[i]->exit_status(timeout);
		if (status[i] == -1)
			return false;
		exited[i] = since(start);
		return true;
	};
	for (int i = 0; i < c.clients; i++) {
		// A bound past the whole burst: what is measured is the cost of
		// the turns, not the default wait, which 2,000 at 30 ms each exceed.
		std::vector<std::string> argv = {VX_CLIENT_PATH, "-w", "600", server_pid, texts[i]};
		if (c.quiet)
			argv.insert(argv.begin() + 1, "-q");
		try {
			clients.push_back(std::make_unique<child_process>(argv, output::null));
		} catch (const std::runtime_error &) {
			return run;
		}
		while (!together && !reaped(i, 5ms)) {
			drain();
			if (steady_clock::now() >= give_up) {
				clients[i]->stop();
				break;
			}
		}
	}
	// Each is looked at every millisecond, so that every exit time is
	// taken alike, whichever client ends first.
	for (int left = c.clients; together && left > 0 && steady_clock::now() < give_up;) {
		for (int i = 0; i < c.clients; i++)
			if (status[i] == -1 && reaped(i, 0ms))
				left--;
		drain();
		std::this_thread::sleep_for(1ms);
	}
	run.ran = true;
	rusage after{};
	getrusage(RUSAGE_CHILDREN, &after);
	run.client_cpu = cpu(after) - cpu(before);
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
		    "its text exactly one whole record of the output, over all runs (%d, one for\n"
		    "1,000 clients and more).  The ratio together / apart is taken within each\n"
		    "run; min, median and max of the runs.  CPU: all the clients' user and system\n"
		    "time, median of the runs.\n\n",
		    TURN_SIZE, TURN_RUNS);
	std::printf("%-8s %-6s %12s %12s %10s %10s %22s %9s %9s  %s\n", "clients", "trace", "delivered",
		    "delivered", "together", "apart", "together / apart", "CPU s", "CPU s", "records");
	std::printf("%-8s %-6s %12s %12s %10s %10s %22s %9s %9s\n", "", "", "together", "apart",
		    "median s", "median s", "min   median    max", "together", "apart");
	for (const turn_case &c : TURN_CASES) {
		std::vector<double> together_total, apart_total, ratio, together_cpu, apart_cpu;
		int together_delivered = 0, apart_delivered = 0, cut = 0, mixed = 0;
		std::vector<std::string> failures;
		for (int i = 0; i < c.runs; i++) {
			turn_run together = run_turns(c, true);
			turn_run apart = run_turns(c, false);
			if (!together.ran || !apart.ran) {
				std::fprintf(stderr, "throughput: turns could not start its processes\n");
				std::exit(1);
			}
			together_total.push_back(together.total);
			together_cpu.push_back(together.client_cpu);
			apart_cpu.push_back(apart.client_cpu);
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
		int all = c.clients * c.runs;
		std::printf("%-8d %-6s %7d/%-4d %7d/%-4d %10.3f %10.3f %6.2f %7.2f %6.2f %9.2f %9.2f  cut %d, mixed %d\n",
			    c.clients, c.quiet ? "-q" : "null", together_delivered, all, apart_delivered,
			    all, median_of(together_total), median_of(apart_total), ratio.front(),
			    median_of(ratio), ratio.back(), median_of(together_cpu), median_of(apart_cpu),
			    cut, mixed);
		for (const std::string &line : failures)
			std::printf("        %s\n", line.c_str());
	}
}

// Every single-sender row, beside its floors.
void single_sender_table()
{
	const size_t sizes[] = {64, 256, 1024, 2048};
	bench_cpus cpus = choose_cpus();

	std::printf("Each row: %d runs up to 256 characters, 5 up to 2048, 3 beyond, rows taking\n"
		    "turns; the median wall time with the least and the most.  pingpong is the\n"
		    "floor: the bare signal exchange on one CPU (%d), across two (%d and %d) and\n"
		    "where the scheduler puts it, and the exchange plus the client's trace writes\n"
		    "(same count, same destination).  Each ratio is taken within each run, then\n"
		    "summarised.\n\n",
		    repeats(0), cpus.one, cpus.other, cpus.one);
	header();
	for (size_t size : sizes) {
		std::string text = message(size);
		std::vector<variant> rows;
		std::vector<ratio> ratios;
		auto [one, two] = add_floors(rows, size, cpus);
		for (const char *to : {"/dev/null", TRACE_FILE}) {
			if (to == TRACE_FILE && size > 256)
				break;
			size_t writes = rows.size();
			rows.push_back(floor_row("pingpong+writes", size, by_themselves, to));
			rows.push_back(client_row("client/server", text, by_themselves, false, to));
			ratios.push_back({writes + 1, writes});
			ratios.push_back({writes + 1, one});
			if (two != one)
				ratios.push_back({writes + 1, two});
		}
		measure(rows, size, repeats(size));
		for (const variant &v : rows)
			row(size, v);
		ratio_rows(rows, ratios);
	}
	unlink(TRACE_FILE);
}

// client -q on an idle machine, beside a noisy neighbour and with a busy
// loop on every CPU.
void quiet_table()
{
	bench_cpus cpus = choose_cpus();

	std::printf("\nclient -q, idle.  \"as before\": both sides where the scheduler puts them,\n"
		    "their affinity calls failing; \"1 CPU\": both bound to CPU %d.\n\n",
		    cpus.one);
	header();
	quiet_rows(cpus, {"goal: at most 1.10", "", "goal: at most 1.08"});
	{
		noisy_neighbour neighbour;
		std::printf("\nclient -q beside a noisy neighbour: one process bound to each of the %zu CPUs,\n"
			    "busy 4 to 16 ms, then asleep 8 to 24 ms, at random.\n\n",
			    neighbour.size());
		header();
		quiet_rows(cpus, {"goal: at most 1.10", "", ""});
	}
	{
		auto loops = busy_loops();
		std::printf("\nclient -q with a busy loop on every CPU the benchmark may use (%zu).\n\n",
			    loops.size());
		header();
		quiet_rows(cpus, {"", "goal: at most 1.05", ""});
	}
}

} // namespace

// Both parts; "table" or "turns" runs one of them only, "quiet" the
// client -q rows of the table only.
int main(int ac, char **av)
{
	std::string only = ac == 2 ? av[1] : "";

	if (ac > 2 || (ac == 2 && only != "table" && only != "quiet" && only != "turns")) {
		std::fprintf(stderr, "usage: throughput [table | quiet | turns]\n");
		return 2;
	}
	if (only == "" || only == "table")
		single_sender_table();
	if (only != "turns")
		quiet_table();
	if (only == "" || only == "turns")
		turns();
	return 0;
}
