#ifndef RECORDS_H
#define RECORDS_H

#include <string>
#include <vector>

// The server's output cut into records at their zero bytes.  A trailing
// piece without one is a record too: a message still open, or cut.
inline std::vector<std::string> split_records(const std::string &output)
{
	std::vector<std::string> all;
	size_t start = 0;

	for (size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
		all.push_back(output.substr(start, end - start));
	if (start < output.size())
		all.push_back(output.substr(start));
	return all;
}

#endif
