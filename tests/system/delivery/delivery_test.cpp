// Exit 0 means delivered: real clients against a real server, several at
// a time.  A message belongs to one sender until its zero character;
// others wait their turn, and a client reports success only for a message
// that arrived whole, as one record of the server's output.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <csignal>
#include <memory>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "child_process.h"
#include "forked.h"
#include "records.h"
#include "server_process.h"
#include "stopped.h"
#include "proc_status.h"
#include "protocol.h"

namespace {

std::string text_of(char tag, size_t size)
{
	std::string text;

	while (text.size() < size)
		text += static_cast<char>(' ' + (tag * 7 + text.size() * 13) % 95);
	text[0] = tag;
	return text;
}

class delivery : public testing::Test {
protected:
	delivery() = default;
	explicit delivery(silence_bound bound) : server(bound) {}

	std::string pid() const { return std::to_string(server.pid()); }

	// A client sending text, started now; its trace goes nowhere.
	std::unique_ptr<child_process> start(const std::string &text,
					     const std::vector<std::string> &options = {})
	{
		std::vector<std::string> argv = {VX_CLIENT_PATH};
		argv.insert(argv.end(), options.begin(), options.end());
		argv.insert(argv.end(), {pid(), text});
		return std::make_unique<child_process>(argv, output::null, isolation::own_session);
	}

	// Every client delivered, each text exactly once as a whole record of
	// its own, and nothing else in the output.  silent: the clients were
	// told to say no notices, and said nothing at all.
	void expect_all_delivered(std::vector<std::unique_ptr<child_process>> &clients,
				  const std::vector<std::string> &texts, bool silent = false)
	{
		for (auto &client : clients) {
			exit_report r = client->finish(120s);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_TRUE(!silent || r.err.empty()) << r.err;
		}
		ASSERT_TRUE(server.wait_idle());
		std::vector<std::string> got = split_records(server.output());
		std::vector<std::string> sorted_got = got, sorted_texts = texts;
		std::sort(sorted_got.begin(), sorted_got.end());
		std::sort(sorted_texts.begin(), sorted_texts.end());
		EXPECT_EQ(sorted_got, sorted_texts);
	}

	// Started, and held in line behind ahead others: it has said that it
	// waits, and for how many.
	std::unique_ptr<child_process> start_waiting(const std::string &text, int ahead)
	{
		auto client = start(text);
		EXPECT_TRUE(client->wait_for_error("client: waiting for server " + pid() + ": " +
						   std::to_string(ahead) + " ahead in line\n"));
		return client;
	}

	// Clients queued behind sending, in this order, while it is held
	// stopped: a first bit that arrived while a bit of its kind was
	// pending would be lost, and these tests are about turns, not about
	// that limit.
	std::vector<std::unique_ptr<child_process>> queue_behind(const child_process &sending,
								  const std::vector<std::string> &texts)
	{
		std::vector<std::unique_ptr<child_process>> queued;
		stopped hold(sending.pid());

		for (const std::string &text : texts)
			queued.push_back(start_waiting(text, static_cast<int>(queued.size()) + 1));
		return queued;
	}

	server_process server;
};

TEST_F(delivery, clients_that_come_during_a_long_message_follow_it_in_order)
{
	std::string first = text_of('L', 1000), second = text_of('A', 50), third = text_of('B', 50);
	auto sending = start(first);

	ASSERT_GE(server.output(10).size(), 10u);
	auto queued = queue_behind(*sending, {second, third});
	for (auto *client : {sending.get(), queued[0].get(), queued[1].get()}) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string all = first + '\0' + second + '\0' + third + '\0';
	EXPECT_EQ(server.output(all.size()), all);
}

TEST_F(delivery, the_cut_message_of_a_killed_sender_is_closed_and_the_waiters_follow)
{
	std::string doomed = text_of('K', 1000), second = text_of('A', 50), third = text_of('B', 50);
	auto sending = start(doomed);

	ASSERT_GE(server.output(10).size(), 10u);
	auto queued = queue_behind(*sending, {second, third});
	ASSERT_TRUE(sending->signal(SIGKILL));
	EXPECT_EQ(sending->finish().status, 128 + SIGKILL);
	for (auto &client : queued) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string tail = second + '\0' + third + '\0';
	std::string got = server.output(10 + 1 + tail.size());
	ASSERT_TRUE(got.ends_with(tail)) << got;
	std::string cut = got.substr(0, got.size() - tail.size());
	ASSERT_TRUE(cut.ends_with('\0'));
	cut.pop_back();
	EXPECT_TRUE(doomed.starts_with(cut)) << cut;
}

TEST_F(delivery, a_stopped_sender_keeps_its_turn_and_the_waiter_does_not_give_up)
{
	std::string first = text_of('S', 1000), second = text_of('W', 50);
	auto sending = start(first);
	std::unique_ptr<child_process> next;

	ASSERT_GE(server.output(10).size(), 10u);
	{
		stopped hold(sending->pid());
		next = start_waiting(second, 1);
		sleep(2);	// how long the sender is stopped: the situation, not a wait
	}
	for (auto *client : {sending.get(), next.get()}) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::string all = first + '\0' + second + '\0';
	EXPECT_EQ(server.output(all.size()), all);
}

// Clients of one user take turns among themselves before they send, so
// that no two first bits meet at the server.  Sixteen of them trace,
// which makes each step slower and the line no different.  Fifty that
// are told to say no notices, most of which wait their turn for more
// than a second, say nothing at all.
struct together_case {
	int clients;
	std::vector<std::string> options;
	size_t size = 40;	// of each text
};

class started_together : public delivery, public testing::WithParamInterface<together_case> {};

TEST_P(started_together, are_all_delivered_each_as_a_record_of_its_own)
{
	const std::vector<std::string> &options = GetParam().options;
	std::vector<std::string> texts;
	std::vector<std::unique_ptr<child_process>> clients;

	for (int i = 0; i < GetParam().clients; i++)
		texts.push_back(std::to_string(i) + ":" +
				text_of(static_cast<char>('a' + i % 26), GetParam().size));
	for (const std::string &text : texts)
		clients.push_back(start(text, options));
	expect_all_delivered(clients, texts,
			     std::find(options.begin(), options.end(), "-n") != options.end());
}

INSTANTIATE_TEST_SUITE_P(delivery, started_together,
			 testing::Values(together_case{2, {"-q"}}, together_case{8, {"-q"}},
					 together_case{16, {}}, together_case{32, {"-q"}},
					 together_case{50, {"-q", "-n"}, 500}, together_case{100, {"-q"}}),
			 [](const testing::TestParamInfo<together_case> &row) {
				 std::string name = std::to_string(row.param.clients) + "_clients";
				 for (const std::string &option : row.param.options)
					 name += option == "-q" ? "_quiet" : "_silent";
				 return row.param.options.empty() ? name + "_traced" : name;
			 });

// The places of the line, read where the kernel shows every record lock.
bool holds_a_place(pid_t pid)
{
	std::ifstream locks("/proc/locks");
	std::string line;

	while (std::getline(locks, line)) {
		std::istringstream fields(line);
		std::string id, kind, mode, type, holder;
		fields >> id >> kind >> mode >> type >> holder;
		if (kind == "POSIX" && holder == std::to_string(pid))
			return true;
	}
	return false;
}

TEST_F(delivery, clients_that_come_one_after_another_are_served_in_that_order)
{
	std::string first = text_of('L', 500);
	std::vector<std::string> texts = {first};
	std::vector<std::unique_ptr<child_process>> clients;

	clients.push_back(start(first));
	ASSERT_GE(server.output(5).size(), 5u);
	for (int i = 0; i < 20; i++) {
		texts.push_back(std::to_string(i) + ":" + text_of(static_cast<char>('a' + i), 20));
		clients.push_back(start(texts.back(), {"-q"}));
		ASSERT_TRUE(eventually([&] { return holds_a_place(clients.back()->pid()); }));
	}
	for (auto &client : clients) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
	}
	EXPECT_EQ(split_records(server.output()), texts);
}

// The server's silence bound at its least, for what must last past it.
class short_silence : public delivery {
protected:
	short_silence() : delivery(silence_bound{1}) {}
};

// A server whose clients pass a stuck holder after a short silence bound,
// which they read in its mark: what must last past the bound lasts a few
// seconds, not ten.
constexpr int stuck_bound = 3;

class stuck_holder : public delivery {
protected:
	stuck_holder() : delivery(silence_bound{stuck_bound}) {}
};

// A stopped client holds its place in line for as long as it is stopped;
// the clients behind it pass it once the server would close its message.
TEST_F(stuck_holder, clients_behind_a_stopped_one_pass_it_and_it_fails_when_continued)
{
	std::string stuck = text_of('S', 1000), second = text_of('A', 50), third = text_of('B', 50);
	auto sending = start(stuck);
	std::vector<std::unique_ptr<child_process>> behind;

	ASSERT_GE(server.output(10).size(), 10u);
	{
		stopped hold(sending->pid());
		for (const std::string &text : {second, third})
			behind.push_back(start_waiting(text, static_cast<int>(behind.size()) + 1));
		for (auto &client : behind) {
			exit_report r = client->finish(120s);
			EXPECT_EQ(r.status, 0) << r.err;
		}
	}
	// Its message was closed while it was stopped: it hears so at once.
	exit_report r = sending->finish(120s);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: server " + pid() + " refused the message; its standard error says why\n");
	std::vector<std::string> got = split_records(server.output());
	ASSERT_EQ(got.size(), 3u);
	EXPECT_TRUE(stuck.starts_with(got[0])) << got[0];
	EXPECT_EQ(got[1], second);
	EXPECT_EQ(got[2], third);
}

// A stopped holder is passed once for all: the first client behind it
// waits the server's silence bound, and those after it, each started
// once the one before has joined, follow as soon as the one ahead is done.
// The bound is the margin: waiting the bound again would take that long.
TEST_F(stuck_holder, clients_behind_a_passed_holder_do_not_wait_the_bound_again)
{
	using seconds = std::chrono::duration<double>;
	std::string stuck = text_of('S', 1000);
	auto sending = start(stuck);
	std::vector<std::unique_ptr<child_process>> behind;
	std::vector<double> done;

	ASSERT_GE(server.output(10).size(), 10u);
	stopped hold(sending->pid());
	auto stopped_at = std::chrono::steady_clock::now();
	for (char tag : {'A', 'B', 'C'})
		behind.push_back(start_waiting(text_of(tag, 30), static_cast<int>(behind.size()) + 1));
	for (auto &client : behind) {
		exit_report r = client->finish(120s);
		EXPECT_EQ(r.status, 0) << r.err;
		done.push_back(seconds(std::chrono::steady_clock::now() - stopped_at).count());
	}
	EXPECT_GE(done[0], stuck_bound - 1) << "the holder was passed before the bound";
	for (size_t i = 1; i < done.size(); i++)
		EXPECT_LT(done[i] - done[i - 1], stuck_bound)
			<< "client " << i << " waited the bound again";
}

// The pass outlives the clients that made it: clients that come one
// after another behind a stopped holder, each started once the one before
// has exited, pass it at once after the first has judged it.  Only the
// first waits the silence bound; the others take a small part of it.
TEST_F(stuck_holder, clients_one_after_another_behind_a_stopped_holder_pass_it_at_once)
{
	using seconds = std::chrono::duration<double>;
	constexpr double at_once = stuck_bound;	// under the bound, on a loaded machine
	auto sending = start(text_of('S', 1000));
	std::vector<std::string> texts;
	std::vector<double> took;

	ASSERT_GE(server.output(10).size(), 10u);
	stopped hold(sending->pid());
	for (char tag : {'A', 'B', 'C'}) {
		texts.push_back(text_of(tag, 30));
		auto started = std::chrono::steady_clock::now();
		exit_report r = start(texts.back(), {"-q"})->finish(120s);
		took.push_back(seconds(std::chrono::steady_clock::now() - started).count());
		EXPECT_EQ(r.status, 0) << r.err;
	}
	std::ostringstream figures;
	for (double t : took)
		figures << " " << t;
	RecordProperty("seconds_from_start_to_exit", figures.str());
	EXPECT_GE(took[0], stuck_bound - 1) << "the holder was passed before the bound";
	for (size_t i = 1; i < took.size(); i++)
		EXPECT_LT(took[i], at_once) << "client " << i << " waited the bound again; took" << figures.str();
	std::vector<std::string> got = split_records(server.output());
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), texts);
}

// A sender that is not one of our clients takes no place in line: it has
// the server's turn, and ours wait for it at the server, then take turns.
TEST_F(delivery, clients_wait_for_a_foreign_sender_that_has_the_turn)
{
	bit_sender foreign(server.pid());
	std::vector<std::string> texts;
	std::vector<std::unique_ptr<child_process>> clients;

	ASSERT_TRUE(foreign.send_text("fo"));
	for (int i = 0; i < 4; i++) {
		texts.push_back(std::to_string(i) + ":" + text_of(static_cast<char>('a' + i), 30));
		clients.push_back(start(texts.back(), {"-q"}));
	}
	// Said with the count of those ahead, by any client but the first in line.
	ASSERT_TRUE(clients[0]->wait_for_error("client: waiting for server " + pid()));
	ASSERT_TRUE(foreign.send_text(std::string("reign") + '\0'));
	texts.insert(texts.begin(), "foreign");
	expect_all_delivered(clients, texts);
	EXPECT_EQ(split_records(server.output()).front(), "foreign");
}

// A reader that is only slow costs no message: the server is held up
// writing, which is no silence of its sender's, and the client waits for
// its answer as long as it is allowed.
TEST_F(short_silence, a_client_outwaits_a_reader_that_stalls)
{
	std::string text = text_of('R', 6000);

	ASSERT_TRUE(server.shrink_output_pipe());
	auto client = start(text, {"-q", "-w", "20"});
	ASSERT_TRUE(eventually([&] { return server.unread_output() >= 4000; }, 60s));
	sleep(3);	// the reader's stall, past the silence bound: the situation, not a wait
	EXPECT_EQ(server.output(text.size() + 1, 60s), text + '\0');
	exit_report r = client->finish(60s);
	EXPECT_EQ(r.status, 0) << r.err;
}

// The bits of text and of its zero character, most significant first.
std::vector<int> bits_of(const std::string &text)
{
	std::vector<int> bits;

	for (unsigned char c : text + '\0')
		for (int position = 6; position >= 0; position--)
			bits.push_back((c >> position) & 1);
	return bits;
}

// The system call a process is in, as /proc/PID/syscall shows; -1 when
// it is running or cannot be read.
long system_call_of(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
	long call = -1;

	file >> call;
	return call;
}

// Blocked on its output: in the write, or polling for room to write.
bool is_writing(pid_t server)
{
	long call = system_call_of(server);

	return call == SYS_write || call == SYS_poll;
}

// Held up writing, the server can take no bit: a reader that stalls past
// the silence bound, while a plain sender waits at the server, makes
// neither sender silent.  The plain sender's first answer comes only
// after the client's whole message.
TEST_F(short_silence, a_reader_that_stalls_past_the_silence_bound_costs_neither_sender_its_message)
{
	// The pipe holds a page once shrunk; the server blocks once it is full.
	int page = static_cast<int>(sysconf(_SC_PAGESIZE));
	std::string text = text_of('R', static_cast<size_t>(page) + 200), plain = text_of('p', 20);
	std::vector<int> bits = bits_of(plain);
	pid_t target = server.pid();

	ASSERT_TRUE(server.shrink_output_pipe());
	auto client = start(text, {"-q"});
	// Blocked with its pipe full, the server writes the character the
	// client's last bit completed, and the client waits for that bit's
	// answer: none of its bits is in flight that the plain sender's first
	// could merge with.
	ASSERT_TRUE(eventually([&] { return server.unread_output() >= page && is_writing(target); }, 120s))
		<< "the server was never held up by its reader";
	forked waiting([target, &bits](forked &) {
		bit_sender out(target);
		if (!out.post(bits[0]) || !out.await(120s))
			return false;
		for (size_t i = 1; i < bits.size(); i++)
			if (!out.send_bit(bits[i]))
				return false;
		return true;
	});
	ASSERT_TRUE(eventually([&] { return system_call_of(waiting.pid()) == SYS_rt_sigtimedwait; }))
		<< "the plain sender never waited for its answer";
	ASSERT_TRUE(is_writing(target)) << "the server went on while its reader stalled";
	sleep(3);	// the reader's stall, past the bound and the tick after it: the situation, not a wait
	std::string all = text + '\0' + plain + '\0', got;
	int status = -1;
	// Read until both messages are out, or the client has failed.
	eventually([&] {
		got = server.output(all.size(), 100ms);
		if (status < 0)
			status = client->exit_status(0ms);
		return got.size() >= all.size() || status > 0;
	}, 120s);
	if (status < 0)
		status = client->finish(60s).status;
	client->read_until([] { return false; }, child_process::clock::now() + 10s);
	EXPECT_EQ(status, 0) << client->err();
	EXPECT_EQ(waiting.finish(), 0) << "the plain sender lost an answer";
	std::ostringstream sizes;
	for (const std::string &record : split_records(server.output()))
		sizes << " " << record.size();
	EXPECT_TRUE(server.output() == all) << "records of" << sizes.str() << " bytes, not "
					     << text.size() << " and " << plain.size() << "; the server said: " << server.errors("", 0ms);
}

TEST_F(delivery, a_client_fails_when_its_server_cannot_write)
{
	server_process full(filling_output{0});
	exit_report r = run_client({std::to_string(full.pid()), "Hi"}, output::null);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: server " + std::to_string(full.pid()) +
				 " refused the message; its standard error says why\n");
	EXPECT_NE(full.errors("\n", 1s).find("server: write: File too large\n"),
		  std::string::npos);
}

TEST_F(delivery, a_client_fails_when_its_servers_reader_has_gone)
{
	server.close_output();
	exit_report r = run_client({pid(), "Hi"}, output::null);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: server " + pid() + " has exited\n");
	EXPECT_EQ(server.exit_status(), 1);
	EXPECT_EQ(server.errors(), "server: write: Broken pipe\n");
}

} // namespace
