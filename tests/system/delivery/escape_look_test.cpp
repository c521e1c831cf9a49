// Our client escapes what is not 7-bit ASCII, and our server decodes the
// escapes of a sender it knows for our client, by a look at the sender's
// descriptors when its message opens.  A server short of descriptors
// then cannot look: it refuses the message rather than write the escapes
// as they came, and the client exits 0 only for the very bytes it was
// given.

#include <string>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "bit_sender.h"
#include "child_process.h"
#include "server_process.h"

namespace {

TEST(escape_look, a_server_short_of_descriptors_writes_no_changed_bytes)
{
	const std::string text = "h\u00e9llo w\u00f6rld \u2603";
	server_process server;
	std::string pid = std::to_string(server.pid());
	// The first bit of an "a": the turn is the test's own sender's.
	bit_sender holder(server.pid());
	ASSERT_TRUE(holder.send_bit(1));
	// Traced, to be seen to have sent its first bit: it waits for the turn.
	child_process waiting({VX_CLIENT_PATH, "-n", "-w", "5", pid, text}, output::piped,
			      isolation::own_session);
	const std::string &trace = waiting.out();
	ASSERT_TRUE(waiting.read_until([&] { return trace.find('\n') != std::string::npos; },
				       child_process::clock::now() + 30s))
		<< waiting.err();
	// Taken in, its sender followed, while descriptors are still to be had.
	ASSERT_TRUE(server.wait_idle());
	struct rlimit limit;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
	rlim_t usual = limit.rlim_cur;
	// Past its standard three, no new descriptor; the soft limit only,
	// so that it can be raised again.
	limit.rlim_cur = 3;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

	for (int bit : {1, 0, 0, 0, 0, 1})
		ASSERT_TRUE(holder.send_bit(bit));
	ASSERT_TRUE(holder.send_char(0));
	pid_t client_pid = waiting.pid();
	exit_report r = waiting.finish(60s);
	limit.rlim_cur = usual;
	ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

	ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << ": " << r.err;
	EXPECT_EQ(run_client({"-q", pid, "after"}).status, 0);
	std::string after = std::string("after") + '\0';
	std::string delivered = r.status == 0 ? text + '\0' : "";
	std::string whole = std::string("a\0", 2) + delivered + after;
	EXPECT_EQ(server.output(whole.size()), whole) << "status " << r.status << ": " << r.err;
	if (r.status == 1) {
		std::string said = "server: cannot tell whether sender " + std::to_string(client_pid) +
				   " is our client, whose text comes escaped: Too many open files; "
				   "sender refused\n";
		EXPECT_NE(server.errors(said).find(said), std::string::npos) << r.err;
	}
}

} // namespace
