#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "server_process.h"
#include "terminal_output.h"

// A message's escape sequences would retitle the user's terminal and clear
// it, its bell ring: on a terminal the trace shows the rest of the message
// as the server shows a message there, and obeys none of it.  To a file or
// a pipe the trace is the text as it goes, byte for byte.
namespace {


// The trace of an eight-character text, the rest of it from each
// character on as rests gives it.
std::string trace_of(const std::string (&rests)[9])
{
	std::string trace;

	for (int character = 0; character < 8; character++)
		for (int mask = 64; mask; mask >>= 1) {
			std::string binary;
			for (int bit = mask; bit; bit >>= 1)
				binary += bit == mask ? '1' : '0';
			trace += binary + " (" + std::to_string(mask) + ") - [" +
				 std::to_string(character) + "] " + rests[character] + "\n";
		}
	for (int zero = 0; zero < 7; zero++)
		trace += "1000000 (64) - [8] \n";
	return trace;
}

TEST(trace, shows_a_terminal_what_the_message_holds_and_a_pipe_the_text)
{
	// ESC, BEL and DEL, each of which a terminal would obey.
	const std::string text = "A\x1b" "B\a" "C\x7f" "\x1b" "D";
	const std::string shown_rests[9] = {"A^[B^GC^?^[D", "^[B^GC^?^[D", "B^GC^?^[D", "^GC^?^[D",
					   "C^?^[D",	   "^?^[D",	  "^[D",       "D",
					   ""};
	std::string raw_rests[9];
	for (int i = 0; i < 9; i++)
		raw_rests[i] = text.substr(static_cast<size_t>(i));
	server_process server;
	std::string pid = std::to_string(server.pid());

	terminal_output terminal;
	child_process on_terminal({VX_CLIENT_PATH, pid, text}, terminal.path());
	exit_report shown = on_terminal.finish();
	std::string expected = trace_of(shown_rests);
	EXPECT_EQ(shown.status, 0) << shown.err;
	EXPECT_TRUE(terminal.read_until(expected.substr(expected.size() - 20))) << terminal.shown();
	EXPECT_EQ(terminal.shown(), expected);

	exit_report piped = run_client({pid, text});
	EXPECT_EQ(piped.status, 0) << piped.err;
	EXPECT_EQ(piped.out, trace_of(raw_rests));
	EXPECT_EQ(server.output(2 * (text.size() + 1)), text + '\0' + text + '\0');
}

} // namespace
