// vx_convertbase_free against a plain model.  The input is the number, a
// zero byte, the base it is written in, a zero byte, the base to write it
// in; missing parts are decimal and lowercase hexadecimal.  The number is
// released by the routine only when it succeeds, which ASan checks both ways.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "libvx.h"

static bool valid_base(const std::string &base)
{
	for (size_t i = 0; i < base.size(); i++) {
		signed char c = static_cast<signed char>(base[i]);
		if (base.find(base[i], i + 1) != std::string::npos)
			return false;
		if (c == '-' || c == '+' || c == 127 || c <= 32)
			return false;
	}
	return base.size() >= 2;
}

static std::optional<std::string> model(std::string nbr, const std::string &from, const std::string &to)
{
	bool negative = !nbr.empty() && nbr[0] == '-';
	uint64_t value = 0;
	std::string out;

	if (negative)
		nbr.erase(0, 1);
	if (!valid_base(from) || nbr.empty() || !valid_base(to))
		return std::nullopt;
	for (char c : nbr) {
		size_t digit = from.find(c);
		if (digit == std::string::npos || value > (UINT64_MAX - digit) / from.size())
			return std::nullopt;
		value = value * from.size() + digit;
	}
	do {
		out.insert(out.begin(), to[value % to.size()]);
		value /= to.size();
	} while (value);
	return negative ? "-" + out : out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input(reinterpret_cast<const char *>(data), size);
	std::string parts[3] = {"", "0123456789", "0123456789abcdef"};
	size_t start = 0;

	for (int i = 0; i < 3 && start <= input.size(); i++) {
		size_t end = std::min(input.find('\0', start), input.size());
		parts[i] = input.substr(start, end - start);
		start = end + 1;
	}
	char *nbr = strdup(parts[0].c_str());
	if (!nbr)
		return 0;
	char *got = vx_convertbase_free(nbr, parts[1].c_str(), parts[2].c_str());
	auto want = model(parts[0], parts[1], parts[2]);
	if (!got) {
		free(nbr);
		if (want)
			std::abort();
		return 0;
	}
	if (!want || *want != got)
		std::abort();
	free(got);
	return 0;
}
