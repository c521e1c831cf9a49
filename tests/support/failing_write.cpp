/*
 * Stands in front of the real write and gives prepared answers while a write_failure is alive. The
 * state is global, so a second object would overwrite the first one's.
 */
#include "failing_write.h"

#include <cerrno>
#include <cstddef>

extern "C" ssize_t __real_write(int fd, const void *buffer, size_t count);

namespace {
bool armed;
int armed_fd;
long seen;
long answer_from;
ssize_t answer;
int answer_error;
int answers_left;
int answers_given;
}

extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t count)
{
	// seen moves only for writes to armed_fd: with nth 1 and times 2, the second and third are
	// answered.
	if (armed && fd == armed_fd && seen++ >= answer_from && answers_left > 0) {
		answers_left--;
		answers_given++;
		if (answer < 0)
			errno = answer_error;
		return answer;
	}
	return __real_write(fd, buffer, count);
}

write_failure::write_failure(int fd, int nth, ssize_t result, int error, int times)
{
	armed_fd = fd;
	seen = 0;
	answer_from = nth;
	answer = result;
	answer_error = error;
	answers_left = times;
	answers_given = 0;
	armed = true;
}

write_failure::~write_failure()
{
	armed = false;
}

int write_failure::answered() const
{
	return answers_given;
}
