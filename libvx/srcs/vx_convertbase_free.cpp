#include <climits>
#include <cstdlib>

#include "vx_internal.h"

namespace vx::detail {

// A digit must be printable ASCII other than a sign, so that a number
// written in the base cannot be misread.
static bool is_forbidden_digit(char c)
{
	return c == '-' || c == '+' || c == 127 || static_cast<signed char>(c) <= ' ';
}

int is_base_valid(const char *base)
{
	size_t i;

	for (i = 0; base[i]; i++) {
		if (vx_strchr(base + i + 1, base[i]))
			return 0;
		if (is_forbidden_digit(base[i]))
			return 0;
	}
	return i >= 2;
}

int is_nbr_valid(const char *nbr, const char *base)
{
	if (!is_base_valid(base) || !*nbr)
		return 0;
	for (; *nbr; nbr++)
		if (!vx_strchr(base, *nbr))
			return 0;
	return 1;
}

// The overflow test is exact: value * radix + digit fits exactly when value
// is at most (ULONG_MAX - digit) / radix.
unsigned long base_2_decimal(const char *nbr, const char *base, int *error)
{
	unsigned long radix = vx_strlen(base);
	unsigned long value = 0;
	unsigned long digit;

	for (; *nbr; nbr++) {
		digit = static_cast<unsigned long>(vx_strchr(base, *nbr) - base);
		if (value > (ULONG_MAX - digit) / radix) {
			*error = 1;
			return 1;
		}
		value = value * radix + digit;
	}
	return value;
}

// malloc_size places are kept in front of the digits; a place in front
// holds the minus sign.
owned_str decimal_2_base(unsigned long decimal, const char *base, int malloc_size)
{
	char digits[digits_room];
	char *end = digits + sizeof digits;
	char *first = digits_before(end, decimal, base, vx_strlen(base));
	size_t count = static_cast<size_t>(end - first);
	size_t len = static_cast<size_t>(malloc_size) + count;
	owned_str str(static_cast<char *>(std::malloc(len + 1)));

	if (!str)
		return nullptr;
	if (malloc_size)
		str.get()[0] = '-';
	vx_memmove(str.get() + malloc_size, first, count);
	str.get()[len] = '\0';
	return str;
}

} // namespace vx::detail

// nbr is released only once its rewritten form exists: whenever the result
// is null the caller still owns nbr and frees it.
char *vx_convertbase_free(char *nbr, const char *base_from, const char *base_to)
{
	using namespace vx::detail;
	bool negative;
	const char *digits;
	unsigned long value;
	int error = 0;
	char *result;

	if (!nbr)
		return nullptr;
	negative = nbr[0] == '-';
	digits = nbr + negative;
	if (!is_nbr_valid(digits, base_from) || !is_base_valid(base_to))
		return nullptr;
	value = base_2_decimal(digits, base_from, &error);
	if (error)
		return nullptr;
	result = decimal_2_base(value, base_to, negative).release();
	if (result)
		std::free(nbr);
	return result;
}
