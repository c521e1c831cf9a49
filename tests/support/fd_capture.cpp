/*
 * Points a descriptor at a memory file while body runs, then restores it and returns the file's
 * content.
 */
#include "fd_capture.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

std::string capture_fd(int fd, const std::function<void()> &body)
{
	// Text buffered earlier would otherwise end up in the capture.
	std::fflush(nullptr);
	int sink = memfd_create("capture", 0);
	int saved = dup(fd);
	if (sink < 0 || saved < 0 || dup2(sink, fd) < 0)
		throw std::runtime_error("capture_fd: cannot redirect");
	body();
	dup2(saved, fd);
	close(saved);

	std::string bytes;
	char buf[4096];
	ssize_t n;
	// The writes through fd moved this shared offset to the end.
	lseek(sink, 0, SEEK_SET);
	while ((n = read(sink, buf, sizeof buf)) > 0)
		bytes.append(buf, static_cast<size_t>(n));
	close(sink);
	return bytes;
}
