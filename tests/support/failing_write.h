#ifndef FAILING_WRITE_H
#define FAILING_WRITE_H

// The test programs that link failing_write.cpp are linked with
// -Wl,--wrap=write, so every write made by libvx (and by the test code
// itself, but not by the C and C++ runtimes) goes through a hook that can
// be armed to make the kernel's answers a write may get.

#include <sys/types.h>

// While alive, the writes to fd from the nth one on (0: the very next)
// are answered with result, and errno set to error when result is
// negative, times of them in a row; every other write is made.
class write_failure {
public:
	write_failure(int fd, int nth, ssize_t result, int error, int times = 1);
	~write_failure();
	write_failure(const write_failure &) = delete;
	write_failure &operator=(const write_failure &) = delete;

	// How many writes were answered by the hook.
	int answered() const;
};

#endif
