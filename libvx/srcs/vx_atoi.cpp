#include <cstdint>

#include "libvx.h"

// Above this the next digit could overflow the 64-bit accumulator, so
// reading stops before it, whatever that digit is.
static constexpr int64_t vx_atoi_limit = 922337203685477579;

static bool is_blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

int vx_atoi(const char *str)
{
	int64_t acc = 0;
	bool negative;
	uint32_t low;

	while (is_blank(*str))
		str++;
	negative = *str == '-';
	if (*str == '-' || *str == '+')
		str++;
	for (; *str >= '0' && *str <= '9'; str++) {
		if (acc > vx_atoi_limit)
			return negative ? 0 : -1;
		acc = acc * 10 + (*str - '0');
	}
	// The result keeps the low 32 bits and wraps; the arithmetic is
	// unsigned so that the wrap is defined.
	low = static_cast<uint32_t>(acc);
	if (negative)
		low = 0u - low;
	return static_cast<int32_t>(low);
}
