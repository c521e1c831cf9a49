#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "server_process.h"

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

// Runs body in a child process and returns once the child has been reaped.
template <class Body>
void in_child(Body &&body)
{
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0)
		_exit(body() ? 0 : 1);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

TEST(server, lets_a_live_sender_finish_with_another_ones_bits)
{
	server_process server;
	int ready[2], hold[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(hold), 0);

	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		bit_sender first(server.pid());
		char sent = first.send_bit(1) && first.send_bit(0) && first.send_bit(0);
		(void)!write(ready[1], &sent, 1);
		close(hold[1]);
		(void)!read(hold[0], &sent, 1);	// alive until the parent is done
		_exit(0);
	}
	char sent = 0;
	bool ready_read = read(ready[0], &sent, 1) == 1 && sent;
	if (ready_read) {
		bit_sender second(server.pid());
		for (int bit : {1, 0, 0, 0})
			EXPECT_TRUE(second.send_bit(bit));
	}
	// Whatever happened, let the child go before judging.
	close(hold[1]);
	waitpid(child, nullptr, 0);
	for (int fd : {ready[0], ready[1], hold[0]})
		close(fd);
	ASSERT_TRUE(ready_read) << "the first sender's bits were not acknowledged";
	EXPECT_EQ(server.output(1), "H");
}

TEST(server, goes_on_when_nobody_reads_its_output)
{
	server_process server;
	bit_sender sender(server.pid());

	server.close_output();
	EXPECT_TRUE(sender.send_text("lost"));
	EXPECT_TRUE(sender.send_text("too"));
	EXPECT_EQ(waitpid(server.pid(), nullptr, WNOHANG), 0);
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

} // namespace
