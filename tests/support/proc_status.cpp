/*
 * Reads a process's state from its text files under /proc, opened anew on each call, so an answer
 * is a snapshot that may be out of date at once.
 */
#include "proc_status.h"

#include <fstream>

std::string proc_status(pid_t pid, const std::string &field)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;

	while (std::getline(status, line))
		if (line.starts_with(field + ":\t"))
			return line.substr(field.size() + 2);
	return "";
}

bool signal_pending(pid_t pid, int sig)
{
	// Signal n is bit n - 1 of the mask: signal 10 is 1 << 9, 0x200.
	unsigned long long bit = 1ULL << (sig - 1);
	std::string own = proc_status(pid, "SigPnd");
	std::string shared = proc_status(pid, "ShdPnd");

	// stoull would throw on an empty string.
	if (own.empty() || shared.empty())
		return false;
	return ((std::stoull(own, nullptr, 16) | std::stoull(shared, nullptr, 16)) & bit) != 0;
}

long system_call_in(pid_t pid)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
	long call = -1;

	file >> call;
	return call;
}

bool asleep_in(pid_t pid, long call)
{
	std::ifstream file("/proc/" + std::to_string(pid) + "/wchan");
	std::string wchan;

	if (system_call_in(pid) != call)
		return false;
	std::getline(file, wchan);
	return !wchan.empty() && wchan != "0";
}
