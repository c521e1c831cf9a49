/*
 * Opens a pseudo-terminal, makes its slave side raw, and gathers what is written there from the
 * master side until the text ends as asked.
 */
#include "terminal_output.h"

#include "proc_status.h"

#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The slave side of master, raw; -1 when it cannot be had.
int raw_slave(int master, std::string &path)
{
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master))
		return -1;
	path = ptsname(master);
	int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	struct termios raw;
	if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
		cfmakeraw(&raw);
		if (tcsetattr(fd, TCSANOW, &raw) == 0)
			return fd;
	}
	if (fd >= 0)
		close(fd);
	return -1;
}

} // namespace

terminal_output::terminal_output()
{
	master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	slave_ = raw_slave(master_, path_);
	// The destructor does not run when a constructor throws, so the master is closed here.
	if (slave_ < 0) {
		if (master_ >= 0)
			close(master_);
		throw std::runtime_error("no pseudo-terminal");
	}
}

terminal_output::~terminal_output()
{
	close(slave_);
	close(master_);
}

bool terminal_output::read_until(const std::string &end, std::chrono::milliseconds timeout)
{
	return eventually([&] {
		char buf[256];
		struct pollfd ready = {master_, POLLIN, 0};
		// Polled without waiting, as the master blocks on read and would outlast the timeout.
		if (poll(&ready, 1, 0) == 1) {
			ssize_t got = read(master_, buf, sizeof buf);
			if (got > 0)
				shown_.append(buf, static_cast<size_t>(got));
		}
		// Checked after each piece of up to 256 bytes, against earlier text too: an ending already
		// shown holds at once if nothing new came.
		return shown_.ends_with(end);
	}, timeout);
}
