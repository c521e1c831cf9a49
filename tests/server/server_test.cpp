#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>
#include <csignal>
#include <string>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "child_process.h"
#include "forked.h"
#include "forged_signal.h"
#include "proc_status.h"
#include "server_process.h"
#include "stopped.h"
#include "terminal_output.h"

namespace {

// Absence of output can only be shown by waiting a while for it.
constexpr auto quiet = 300ms;

TEST(server, announces_its_pid_and_nothing_else)
{
	server_process server;

	EXPECT_EQ(server.pid_line(), std::to_string(server.pid()));
	EXPECT_EQ(server.output(1, quiet), "");
}

TEST(server, rebuilds_a_character_and_acknowledges_every_bit)
{
	server_process server;
	bit_sender sender(server.pid());

	for (int bit : {1, 0, 0, 1, 0, 0, 0})
		ASSERT_TRUE(sender.send_bit(bit));
	EXPECT_EQ(server.output(1), "H");
	EXPECT_EQ(sender.acknowledgements(), 7);
	EXPECT_FALSE(sender.stray_acknowledgement());
}

TEST(server, seven_zero_bits_make_one_zero_byte)
{
	server_process server;
	bit_sender sender(server.pid());

	ASSERT_TRUE(sender.send_char(0));
	EXPECT_EQ(server.output(1), std::string(1, '\0'));
}

TEST(server, writes_nothing_before_the_seventh_bit)
{
	server_process server;
	bit_sender sender(server.pid());

	for (int bit : {1, 0, 0, 0, 0, 0})
		ASSERT_TRUE(sender.send_bit(bit));
	EXPECT_EQ(server.output(1, quiet), "");
	ASSERT_TRUE(sender.send_bit(1));
	EXPECT_EQ(server.output(1), "A");
}

// As fast as acknowledgements allow: a bit that overran a completed but
// unwritten character would stall or shift the output.
TEST(server, keeps_thousands_of_characters_intact_and_in_order)
{
	server_process server;
	bit_sender sender(server.pid());
	std::mt19937 random(7);
	std::string text;

	for (int i = 0; i < 5000; i++)
		text += static_cast<char>(random() % 128);
	ASSERT_TRUE(sender.send_text(text));
	EXPECT_EQ(server.output(text.size()), text);
}

// A peer's text is written as it came, the escape character included: only
// a sender that holds the server's mark, as our client does, is decoded.
TEST(server, writes_a_peers_escape_characters_as_they_came)
{
	server_process server;
	bit_sender sender(server.pid());
	std::string text = "a\x10\x44z\x10\x7f\x01" + std::string(1, '\0');

	ASSERT_TRUE(sender.send_text(text));
	EXPECT_EQ(server.output(text.size()), text);
}

// Runs body in a child process and returns once the child has been reaped.
template <class Body>
void in_child(Body &&body)
{
	forked child([&](forked &) { return body(); });
	ASSERT_EQ(child.finish(), 0);
}

TEST(server, drops_a_half_character_whose_sender_has_gone)
{
	server_process server;

	in_child([&] {
		bit_sender dying(server.pid());
		return dying.send_bit(1) && dying.send_bit(1) && dying.send_bit(1);
	});
	bit_sender sender(server.pid());
	ASSERT_TRUE(sender.send_text("Z"));
	EXPECT_EQ(server.output(1), "Z");
	ASSERT_TRUE(sender.send_text("ok"));
	EXPECT_EQ(server.output(3), "Zok");
}

// A sender in a child of its own: sends its first bits, says so, waits
// for the word to go on, then sends the rest.
forked sender_in_two_halves(pid_t server, const std::string &first, const std::string &rest)
{
	return forked([=](forked &self) {
		bit_sender sender(server);
		if (!sender.send_text(first))
			return false;
		self.tell();
		return self.hear() && sender.send_text(rest);
	});
}

// The test's own sender sends "0" while first, which has sent its first
// half, holds the turn: its first bit is answered only once first's
// message has ended.
void zero_behind(forked &first, pid_t server)
{
	bit_sender second(server);

	ASSERT_TRUE(second.post(0));	// bit 6 of '0'
	EXPECT_FALSE(second.await(quiet));
	first.tell();
	ASSERT_EQ(first.finish(), 0);
	ASSERT_TRUE(second.await());
	for (int bit : {1, 1, 0, 0, 0, 0})
		ASSERT_TRUE(second.send_bit(bit));
	ASSERT_TRUE(second.send_char(0));
}

TEST(server, holds_another_senders_bit_until_the_message_ends)
{
	server_process server;
	forked first = sender_in_two_halves(server.pid(), "H", std::string("i") + '\0');
	ASSERT_TRUE(first.hear());

	zero_behind(first, server.pid());
	EXPECT_EQ(server.output(5), std::string("Hi\0" "0\0", 5));
}

TEST(server, serves_waiters_in_arrival_order_and_skips_one_that_gave_up)
{
	server_process server;
	forked first = sender_in_two_halves(server.pid(), "a", std::string(1, '\0'));
	ASSERT_TRUE(first.hear());
	forked quitter([&](forked &self) {
		bit_sender sender(server.pid());
		sender.post(1);
		self.tell();
		return true;
	});
	ASSERT_TRUE(quitter.hear());
	// Taken and held by the server before the next SIGUSR1 comes: a
	// second one would be swallowed while the first is pending.
	ASSERT_TRUE(eventually([&] { return !signal_pending(server.pid(), SIGUSR1); }));
	ASSERT_EQ(quitter.finish(), 0);		// gone before its turn
	bit_sender last(server.pid());
	ASSERT_TRUE(last.post(1));

	first.tell();
	ASSERT_EQ(first.finish(), 0);
	ASSERT_TRUE(last.await());
	for (int bit : {1, 1, 1, 0, 1, 0})	// the rest of 'z'
		ASSERT_TRUE(last.send_bit(bit));
	ASSERT_TRUE(last.send_char(0));
	EXPECT_EQ(server.output(4), std::string("a\0z\0", 4));
}

// The kernel hands over a pending SIGUSR1 before a pending SIGUSR2, so
// the new sender's first bit comes before the dead one's last.
TEST(server, closes_the_message_of_a_sender_killed_while_its_bit_was_pending)
{
	server_process server;
	forked doomed([&](forked &self) {
		bit_sender sender(server.pid());
		if (!sender.send_text("Q"))
			return false;
		self.tell();
		if (!self.hear() || !sender.post(0))
			return false;
		self.tell();
		self.hear(600s);
		return true;
	});
	ASSERT_TRUE(doomed.hear());
	bit_sender next(server.pid());
	{
		stopped hold(server.pid());
		doomed.tell();
		ASSERT_TRUE(doomed.hear());
		doomed.kill_and_reap();
		ASSERT_TRUE(next.post(1));
	}
	ASSERT_TRUE(next.await());
	for (int bit : {0, 0, 0, 0, 0, 0})	// the rest of '@'
		ASSERT_TRUE(next.send_bit(bit));
	ASSERT_TRUE(next.send_text(std::string("B") + '\0'));
	EXPECT_EQ(server.output(5), std::string("Q\0@B\0", 5));
}

TEST(server, refuses_a_sender_silent_too_long_while_another_waits)
{
	server_process server(silence_bound{1});
	// Its next bit, once it speaks again, goes unanswered: a short wait shows it.
	forked silent([&](forked &self) {
		bit_sender sender(server.pid());
		if (!sender.send_text("S"))
			return false;
		self.tell();
		return self.hear() && sender.send_bit(1, 1s);
	});
	ASSERT_TRUE(silent.hear());
	bit_sender waiter(server.pid());

	ASSERT_TRUE(waiter.post(1));
	ASSERT_TRUE(waiter.await(30s)) << "the silent sender kept its turn";
	EXPECT_EQ(server.output(2), std::string("S\0", 2));
	for (int bit : {0, 0, 1, 1, 1, 1})	// the rest of 'O'
		ASSERT_TRUE(waiter.send_bit(bit));
	ASSERT_TRUE(waiter.send_char(0));
	pid_t silent_pid = silent.pid();
	silent.tell();
	EXPECT_EQ(silent.finish(), 1);
	EXPECT_EQ(server.output(4, quiet), std::string("S\0O\0", 4));
	EXPECT_EQ(server.errors("\n"), "server: message from " + std::to_string(silent_pid) +
					      " cut after 1 character: sender silent while others waited;"
					      " sender refused\n");
}

// An answer is a SIGUSR1, which kills a process that neither catches nor
// blocks it, such as one that got the PID of a sender that died.
TEST(server, answers_no_sender_that_would_die_of_it)
{
	server_process server;
	forked naive([&](forked &self) {
		sigset_t none;
		sigemptyset(&none);
		signal(SIGUSR1, SIG_DFL);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (kill(server.pid(), SIGUSR1) == -1)
			return false;
		self.tell();
		return self.hear();
	});

	ASSERT_TRUE(naive.hear());
	// Its word on the bit is the server's last: no answer comes after it.
	std::string said = server.errors("its bit dropped unanswered\n");
	EXPECT_NE(said.find("sender " + std::to_string(naive.pid())), std::string::npos) << said;
	naive.tell();
	EXPECT_EQ(naive.finish(), 0) << "the sender was killed";
	bit_sender sender(server.pid());
	ASSERT_TRUE(sender.send_text(std::string("ok") + '\0'));
	EXPECT_EQ(server.output(3), std::string("ok\0", 3));
}

// A sender that waits for its answers has one bit at most held: a second
// from its PID takes the place of the first, which an earlier process with
// that PID may have left.
TEST(server, takes_a_waiting_senders_second_bit_in_place_of_the_first)
{
	server_process server;
	forked first = sender_in_two_halves(server.pid(), "H", std::string("i") + '\0');
	ASSERT_TRUE(first.hear());

	bit_sender second(server.pid());
	ASSERT_TRUE(second.post(0));
	ASSERT_TRUE(eventually([&] { return !signal_pending(server.pid(), SIGUSR2); }));
	ASSERT_TRUE(second.post(1));	// bit 6 of 'A'
	ASSERT_TRUE(eventually([&] { return !signal_pending(server.pid(), SIGUSR1); }));
	first.tell();
	ASSERT_EQ(first.finish(), 0);
	ASSERT_TRUE(second.await());
	EXPECT_FALSE(second.stray_acknowledgement()) << "both held bits were answered";
	for (int bit : {0, 0, 0, 0, 0, 1})
		ASSERT_TRUE(second.send_bit(bit));
	ASSERT_TRUE(second.send_char(0));
	EXPECT_EQ(server.output(5), std::string("Hi\0" "A\0", 5));
}

// A sender that waits for its answers never has two bits in flight: two
// at once mean that one was left by an earlier process with that PID.
TEST(server, refuses_a_sender_with_two_bits_pending)
{
	server_process server;
	forked doubled([&](forked &self) {
		bit_sender sender(server.pid());
		if (!self.hear() || kill(server.pid(), SIGUSR1) == -1 || kill(server.pid(), SIGUSR2) == -1)
			return false;
		self.tell();
		// Neither is answered, and neither is a later bit.
		return self.hear() && !sender.await(quiet) && !sender.send_bit(1, quiet);
	});
	{
		stopped hold(server.pid());
		doubled.tell();
		ASSERT_TRUE(doubled.hear());
		ASSERT_TRUE(eventually([&] {
			return signal_pending(server.pid(), SIGUSR1) && signal_pending(server.pid(), SIGUSR2);
		}));
	}
	ASSERT_TRUE(server.wait_idle());
	doubled.tell();
	EXPECT_EQ(doubled.finish(), 0);
	EXPECT_EQ(server.output(1, quiet), "");
	exit_report r = run_client({"-q", std::to_string(server.pid()), "whole"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(6), std::string("whole\0", 6));
}

// A sender with two bits pending, in a child of its own that then lives
// on, refused, until it is killed.
std::unique_ptr<forked> refused_sender(server_process &server)
{
	auto child = std::make_unique<forked>([&](forked &self) {
		bit_sender sender(server.pid());
		if (!self.hear() || kill(server.pid(), SIGUSR1) == -1 || kill(server.pid(), SIGUSR2) == -1)
			return false;
		self.tell();
		return self.hear(600s);
	});
	stopped hold(server.pid());
	child->tell();
	if (!child->hear() || !eventually([&] {
		    return signal_pending(server.pid(), SIGUSR1) && signal_pending(server.pid(), SIGUSR2);
	    }))
		return nullptr;
	return child;
}

// A silent sender is refused when its message is closed; with the refused
// list full it could not be kept from going on, so it keeps its turn
// until there is room on the list again.
TEST(server, keeps_a_silent_senders_turn_while_the_refused_list_is_full)
{
	server_process server(silence_bound{1});
	std::vector<std::unique_ptr<forked>> refused;

	for (int i = 0; i < 32; i++) {
		refused.push_back(refused_sender(server));
		ASSERT_TRUE(refused.back()) << "sender " << i;
		ASSERT_TRUE(server.wait_idle());
	}
	forked silent = sender_in_two_halves(server.pid(), "S", "");
	ASSERT_TRUE(silent.hear());
	bit_sender waiter(server.pid());
	ASSERT_TRUE(waiter.post(1));
	// Past the bound, and the tick after it, with a second to spare.
	EXPECT_FALSE(waiter.await(3s)) << "the silent sender lost its turn past the bound";
	refused.front()->kill_and_reap();
	EXPECT_TRUE(waiter.await(10s)) << "the silent sender kept its turn with room on the list";
	EXPECT_EQ(server.output(2), std::string("S\0", 2));
}

// With no descriptor to spare, a new sender cannot be followed: the
// server says so once and leaves the bit unanswered, and no client
// reports a message that did not arrive.  A sender is judged with two
// descriptors more, for its files in /proc (a directory and a file in it),
// taken and given back.
TEST(server, says_once_when_it_cannot_follow_a_sender)
{
	server_process server;
	std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
	std::vector<int> open_fds;
	for (const auto &entry : std::filesystem::directory_iterator(fds))
		open_fds.push_back(std::stoi(entry.path().filename()));
	std::sort(open_fds.begin(), open_fds.end());
	ASSERT_EQ(open_fds.back() + 1, static_cast<int>(open_fds.size())) << "a gap among its descriptors";
	// The soft limit only: the hard one could not be raised again.
	struct rlimit limit;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
	auto allow = [&](rlim_t more) {
		limit.rlim_cur = open_fds.size() + more;
		return prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr) == 0;
	};
	// Room to follow and judge one sender: the message's.
	ASSERT_TRUE(allow(3));
	bit_sender holder(server.pid());
	ASSERT_TRUE(holder.send_text("a"));

	// Its pidfd held, no room is left for another's.
	ASSERT_TRUE(allow(1));
	for (int i = 0; i < 2; i++) {
		exit_report r = run_client({"-q", "-w", "1", std::to_string(server.pid()), "lost"});
		EXPECT_EQ(r.status, 1) << r.err;
	}
	ASSERT_TRUE(allow(3));
	ASSERT_TRUE(holder.send_char(0));
	exit_report r = run_client({"-q", std::to_string(server.pid()), "kept"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(server.output(7), std::string("a\0kept\0", 7));
	std::string errors = server.errors("Too many open files\n");
	EXPECT_NE(errors.find("server: cannot follow sender "), std::string::npos) << errors;
	EXPECT_EQ(errors.find("cannot follow", errors.find("cannot follow") + 1), std::string::npos)
		<< "said more than once: " << errors;
}

// Short of descriptors for /proc, the server cannot tell whether a new
// sender would survive the answer: it says so, holds the bit unanswered,
// and lets the sender go, alive.  Once it can look again it serves as
// before.
TEST(server, answers_no_sender_it_cannot_judge)
{
	server_process server;
	std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
	// One it closes while they are counted is left out.
	auto descriptors = [&](const std::string &kind) {
		int count = 0;
		std::error_code gone;
		for (const auto &entry : std::filesystem::directory_iterator(fds))
			count += kind.empty() || std::filesystem::read_symlink(entry.path(), gone).string() == kind;
		return count;
	};
	struct rlimit limit;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
	rlim_t usual = limit.rlim_cur;
	// Room for the sender's pidfd, none for a look at /proc.
	limit.rlim_cur = static_cast<rlim_t>(descriptors("") + 1);
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
	forked plain([&](forked &self) {
		signal(SIGUSR1, SIG_DFL);
		if (kill(server.pid(), SIGUSR2) == -1)
			return false;
		self.tell();
		return self.hear();
	});
	ASSERT_TRUE(plain.hear());

	std::string said = "server: cannot tell whether sender " + std::to_string(plain.pid()) +
			   " would survive SIGUSR1: Too many open files; its bit dropped unanswered\n";
	EXPECT_EQ(server.errors(said), said);
	ASSERT_TRUE(eventually([&] { return descriptors("anon_inode:[pidfd]") == 0; }))
		<< "the sender is still held";
	plain.tell();
	EXPECT_EQ(plain.finish(), 0) << "the sender was killed";
	limit.rlim_cur = usual;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
	bit_sender sender(server.pid());
	ASSERT_TRUE(sender.send_text(std::string("ok") + '\0'));
	EXPECT_EQ(server.output(3), std::string("ok\0", 3));
}

// On a terminal the zero byte would be invisible: a newline ends each
// message there, and a mark shows a message that was cut.
TEST(server, ends_each_message_with_a_newline_on_a_terminal)
{
	terminal_output terminal;
	server_process server(terminal.path().c_str());
	std::string pid = std::to_string(server.pid());
	ASSERT_TRUE(terminal.read_until(pid + "\n"));
	EXPECT_EQ(run_client({"-q", pid, "hello"}).status, 0);
	ASSERT_TRUE(terminal.read_until("hello\n"));
	in_child([&] {
		bit_sender cut(server.pid());
		return cut.send_text("ab");
	});
	EXPECT_EQ(run_client({"-q", pid, "next"}).status, 0);
	EXPECT_TRUE(terminal.read_until("next\n")) << terminal.shown();
	EXPECT_EQ(terminal.shown(), pid + "\nhello\nab [cut]\nnext\n");
}

// A sender's escape sequences would retitle the terminal and clear it, its
// bell ring, its backspace and carriage return write over what came
// before: the terminal is shown them instead.  To a pipe the message
// arrives byte for byte.
TEST(server, shows_a_terminal_the_control_characters_it_passes_to_a_pipe)
{
	const std::string message = "A\x1b]0;pwned\aB\x1b[2JC\bD\rE";
	{
		terminal_output terminal;
		server_process server(terminal.path().c_str());
		std::string pid = std::to_string(server.pid());
		ASSERT_TRUE(terminal.read_until(pid + "\n"));
		EXPECT_EQ(run_client({"-q", pid, message}).status, 0);
		EXPECT_TRUE(terminal.read_until("E\n")) << terminal.shown();
		EXPECT_EQ(terminal.shown(), pid + "\nA^[]0;pwned^GB^[[2JC^HD^ME\n");
	}
	server_process piped;
	EXPECT_EQ(run_client({"-q", std::to_string(piped.pid()), message}).status, 0);
	EXPECT_EQ(piped.output(message.size() + 1), message + '\0');
}

TEST(server, takes_no_bit_whose_origin_is_forged)
{
	server_process server;
	child_process bystander({"sleep", "600"});
	bit_sender sender(server.pid());
	auto state = [&] { return proc_status(bystander.pid(), "State"); };
	// Freshly spawned, it may not have gone to sleep yet; once asleep it
	// stays so for ten minutes unless a signal ends it.
	ASSERT_TRUE(eventually([&] { return state().starts_with("S"); })) << "the bystander is " << state();

	for (pid_t claimed : {server.pid(), bystander.pid(), getpid()})
		for (int sig : {SIGUSR1, SIGUSR2}) {
			ASSERT_EQ(forge(server.pid(), sig, claimed), 0);
			ASSERT_TRUE(server.wait_idle());
		}
	// An answer, a SIGUSR1, would have killed it: a zombie now.
	EXPECT_TRUE(state().starts_with("S")) << "the bystander, asleep before, is now " << state();
	EXPECT_FALSE(sender.stray_acknowledgement());
	ASSERT_TRUE(sender.send_text(std::string("ok") + '\0'));
	EXPECT_EQ(server.output(3), std::string("ok\0", 3));
}

TEST(server, exits_when_its_reader_has_gone)
{
	server_process server;
	bit_sender sender(server.pid());

	server.close_output();
	for (int bit : {1, 0, 0, 0, 0, 0})
		ASSERT_TRUE(sender.send_bit(bit));
	ASSERT_TRUE(sender.post(1));
	EXPECT_EQ(server.exit_status(), 1);
	// Gone, it can answer no more: an answer would have come by now.
	EXPECT_FALSE(sender.await(quiet)) << "a character that was not written was acknowledged";
	EXPECT_EQ(server.errors(), "server: write: Broken pipe\n");
}

// Without its PID line nobody could reach the server: it says so and
// exits, rather than run where no sender can find it.
TEST(server, exits_when_its_pid_line_cannot_be_written)
{
	exit_report r = child_process({VX_SERVER_PATH}, "/dev/full", isolation::own_session).finish(10s);

	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "server: cannot write its PID: No space left on device\n");
}

TEST(server, acknowledges_no_character_it_could_not_write)
{
	server_process server(filling_output{0});
	bit_sender sender(server.pid());
	const std::string full = "server: write: File too large\n";

	for (int bit : {1, 0, 0, 0, 0, 0})
		ASSERT_TRUE(sender.send_bit(bit));
	ASSERT_TRUE(sender.post(1));
	// This process takes only SIGUSR1: told of the refusal with a SIGUSR2,
	// it would die of it.
	std::string cut = "server: message from " + std::to_string(getpid()) +
			  " cut after 0 characters: output failed; sender refused\n";
	EXPECT_EQ(server.errors(full + cut), full + cut);
	// The message closed, no answer comes after it.
	EXPECT_FALSE(sender.await(quiet));
	EXPECT_EQ(server.exit_status(100ms), -1) << "a full disk may empty again";
}

// A failure that goes on costs every message its record, but is said once:
// each further message gets only the line that closes it.
TEST(server, says_each_kind_of_output_failure_once)
{
	server_process server(filling_output{1});
	// The seven bits of c; whether its last was answered within patience.
	// A character that cannot be written is never answered: the wait for
	// that answer is the test's only wait on a bound, and short.
	auto answered = [](bit_sender &bits, char c, std::chrono::milliseconds patience) {
		for (int at = 6; at > 0; at--)
			if (!bits.send_bit((c >> at) & 1))
				return false;
		return bits.send_bit(c & 1, patience);
	};
	std::string said;
	for (int round = 0; round < 3; round++) {
		forked sender([&](forked &) {
			bit_sender bits(server.pid());
			return (round || answered(bits, 'A', 30s)) && !answered(bits, 'B', 500ms);
		});
		said += std::string(round ? "" : "server: write: File too large\n") +
			"server: message from " + std::to_string(sender.pid()) + " cut after " +
			(round ? "0 characters" : "1 character") + ": output failed; sender refused\n";
		EXPECT_EQ(sender.finish(), 0);
		EXPECT_EQ(server.errors(said), said);
	}
	EXPECT_EQ(server.output(1), "A");
}

TEST(server, uses_no_cpu_while_idle)
{
	server_process server;
	bit_sender sender(server.pid());

	ASSERT_TRUE(sender.send_text("warm"));
	ASSERT_EQ(server.output(4), "warm");
	long before = server.cpu_ticks();
	sleep(1);	// the measurement window, not synchronisation
	EXPECT_LE(server.cpu_ticks() - before, 2);
}

// ---- Each message's end, under -v ----------------------------------------------

std::string ended(pid_t pid, const std::string &how)
{
	return "server: message from " + std::to_string(pid) + ": " + how + "\n";
}

// Its characters are those written, our client's escapes decoded: the two
// bytes of an é count as one character.
TEST(verbose_server, says_a_whole_message_with_its_sender_and_characters)
{
	server_process server(server_arguments{{"-v"}});
	child_process client({VX_CLIENT_PATH, "-q", std::to_string(server.pid()), "h\xc3\xa9llo"},
			     output::piped, isolation::own_session);
	pid_t pid = client.pid();

	ASSERT_EQ(client.finish().status, 0);
	EXPECT_EQ(server.errors("whole"), ended(pid, "5 characters, whole"));
}

TEST(verbose_server, says_a_cut_once_with_its_reason)
{
	server_process server(server_arguments{{"--verbose"}});
	forked dying([&](forked &) {
		bit_sender sender(server.pid());
		return sender.send_text("abc");
	});
	pid_t pid = dying.pid();

	ASSERT_EQ(dying.finish(), 0);
	EXPECT_EQ(server.output(4), "abc" + std::string(1, '\0'));
	EXPECT_EQ(server.errors("gone"), ended(pid, "3 characters, cut: sender gone"));
	EXPECT_EQ(server.errors("cut after", quiet), ended(pid, "3 characters, cut: sender gone"));
}

// Two senders at once: the second's bit waits for the first's message,
// and each end is said as it comes.
TEST(verbose_server, says_two_senders_in_the_order_their_messages_end)
{
	server_process server(server_arguments{{"-v"}});
	forked first = sender_in_two_halves(server.pid(), "ab", std::string("c") + '\0');
	ASSERT_TRUE(first.hear());
	pid_t first_pid = first.pid();

	zero_behind(first, server.pid());
	EXPECT_EQ(server.output(6), std::string("abc\0" "0\0", 6));
	EXPECT_EQ(server.errors("1 character,"), ended(first_pid, "3 characters, whole") +
							   ended(getpid(), "1 character, whole"));
}

} // namespace
