#ifndef FD_CAPTURE_H
#define FD_CAPTURE_H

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

#endif
