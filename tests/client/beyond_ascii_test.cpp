// Text beyond ASCII: our client escapes it for our server, which writes it
// byte for byte; a peer server, which knows no escapes, is sent none of it.

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include "case_names.h"
#include "child_process.h"
#include "peer_process.h"
#include "proc_status.h"
#include "server_process.h"

namespace {

using vx_test::PrintTo;

struct text_case {
	const char *name;
	std::string text;
	long first_high;	// offset of its first byte from 0x80; -1: none
};

const text_case beyond_ascii_texts[] = {
	{"two_byte_utf8", "h\xc3\xa9llo", 1},
	{"three_byte_utf8", "ok \xe2\x9c\x93", 3},
	{"four_byte_utf8", "\xf0\x9f\x98\x80!", 0},
	{"only_non_ascii", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 0},
	{"the_escape_character_itself", "a\x10" "b\x10", -1},
	{"escape_character_then_high_bytes", "\x10\xc3\xa9", 1},
	{"invalid_ff_and_fe", "x\xff\xfe", 1},
	{"invalid_overlong_lead", "\xc0\xaf", 0},
	{"lone_continuation_byte", "a\x80z", 1},
	{"every_high_byte", [] {
		 std::string all;
		 for (int b = 0x80; b <= 0xFF; b++)
			 all += static_cast<char>(b);
		 return all;
	 }(), 0},
};

class to_our_server : public testing::TestWithParam<text_case> {};

TEST_P(to_our_server, arrives_byte_for_byte)
{
	server_process server;
	const std::string &text = GetParam().text;

	exit_report r = run_client({"-q", std::to_string(server.pid()), text});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(server.output(text.size() + 1), text + '\0');
	EXPECT_EQ(server.errors("", 0ms), "");
}

INSTANTIATE_TEST_SUITE_P(client, to_our_server, testing::ValuesIn(beyond_ascii_texts), vx_test::case_name{});

class to_a_peer : public testing::TestWithParam<text_case> {};

// Refused before a bit goes: the peer, which wakes only for a signal, has
// not woken, and lives on.  Text with no byte from 0x80 goes as it is, the
// escape character too: a peer writes what it gets.
TEST_P(to_a_peer, is_refused_unless_it_is_seven_bit)
{
	const text_case &c = GetParam();
	peer_process peer({VX_PEER_SIGNALFD_PATH});
	pid_t pid = peer.pid();
	ASSERT_TRUE(eventually([&] { return asleep_in(pid, SYS_read); }));
	std::string woken = proc_status(pid, "voluntary_ctxt_switches");

	exit_report r = run_client({"-q", std::to_string(pid), c.text});
	if (c.first_high < 0) {
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(peer.output(c.text.size() + 1), c.text + '\0');
		return;
	}
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "client: message byte at offset " + std::to_string(c.first_high) +
				 " is not 7-bit ASCII, which a peer server cannot take\n");
	EXPECT_EQ(proc_status(pid, "voluntary_ctxt_switches"), woken) << "a bit reached the peer";
	EXPECT_FALSE(signal_pending(pid, SIGUSR1) || signal_pending(pid, SIGUSR2));
	EXPECT_EQ(peer.output(0, 0ms), "");
	EXPECT_EQ(system_call_in(pid), SYS_read) << "the peer is not waiting as it was";
}

INSTANTIATE_TEST_SUITE_P(client, to_a_peer, testing::ValuesIn(beyond_ascii_texts), vx_test::case_name{});

// Text that needs no escape costs what it always has: the trace of a
// message to our server is that of the same message to a peer.
TEST(escapes, ascii_text_is_traced_as_it_is_sent_to_a_peer)
{
	server_process server;
	peer_process peer({VX_PEER_SIGNALFD_PATH});

	exit_report ours = run_client({std::to_string(server.pid()), "Hi!"});
	exit_report theirs = run_client({std::to_string(peer.pid()), "Hi!"});
	EXPECT_EQ(ours.status, 0) << ours.err;
	EXPECT_EQ(ours.out, theirs.out);
	EXPECT_EQ(std::count(ours.out.begin(), ours.out.end(), '\n'), 7 * 4);
}

// With escapes the trace shows the characters as they go on the wire.
TEST(escapes, the_trace_shows_the_characters_sent)
{
	server_process server;

	exit_report r = run_client({std::to_string(server.pid()), "\xc3\xa9"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7 * 5);
	EXPECT_TRUE(r.out.starts_with("1000000 (64) - [0] \x10\x44\x10\x2a\n")) << r.out;
	EXPECT_NE(r.out.find("1 (1) - [3] \x2a\n"), std::string::npos) << r.out;
	EXPECT_EQ(server.output(3), "\xc3\xa9" + std::string(1, '\0'));
}

} // namespace
