#ifndef FD_CAPTURE_H
#define FD_CAPTURE_H

#include <cerrno>
#include <functional>
#include <string>

// Runs body with file descriptor fd redirected into an in-memory file and
// returns every byte written to fd meanwhile.
std::string capture_fd(int fd, const std::function<void()> &body);

// The same for file descriptor 1, handing back body's result too.
template <class F>
auto capture_stdout(F &&body, std::string &out)
{
	decltype(body()) result{};
	out = capture_fd(1, [&] { result = body(); });
	return result;
}

// What a call that returns an int and sets errno wrote on standard
// output, its result and the errno it left (set to 0 before it runs).
struct captured_call {
	std::string out;
	int result;
	int error;
};

template <class F>
captured_call capture_call(F &&call)
{
	captured_call seen = {"", 0, 0};

	seen.result = capture_stdout([&] {
		errno = 0;
		int r = call();
		seen.error = errno;
		return r;
	}, seen.out);
	return seen;
}

#endif
