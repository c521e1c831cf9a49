#include <climits>
#include <cstdlib>

#include "vx_internal.h"

namespace vx::detail {

bool is_nbr_valid(const char *nbr, const char *base)
{
	if (!is_base(base, base_rule::number_text) || !*nbr)
		return false;
	for (; *nbr; nbr++)
		if (!vx_strchr(base, *nbr))
			return false;
	return true;
}

// The overflow test is exact: value * radix + digit fits exactly when value
// is at most (ULONG_MAX - digit) / radix.
std::optional<unsigned long> base_2_decimal(const char *nbr, const char *base)
{
	unsigned long radix = vx_strlen(base);
	unsigned long value = 0;
	unsigned long digit;

	for (; *nbr; nbr++) {
		digit = static_cast<unsigned long>(vx_strchr(base, *nbr) - base);
		if (value > (ULONG_MAX - digit) / radix)
			return std::nullopt;
		value = value * radix + digit;
	}
	return value;
}

owned_str decimal_2_base(unsigned long decimal, const char *base, bool leading_minus)
{
	char digits[digits_room];
	char *end = digits + sizeof digits;
	char *first = digits_before(end, decimal, base, vx_strlen(base));
	size_t count = static_cast<size_t>(end - first);
	size_t sign = leading_minus;
	size_t len = sign + count;
	owned_str str(static_cast<char *>(std::malloc(len + 1)));

	if (!str)
		return nullptr;
	if (leading_minus)
		str.get()[0] = '-';
	vx_memmove(str.get() + sign, first, count);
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
	std::optional<unsigned long> value;
	char *result;

	if (!nbr)
		return nullptr;
	negative = nbr[0] == '-';
	digits = nbr + negative;
	if (!is_nbr_valid(digits, base_from) || !is_base(base_to, base_rule::number_text))
		return nullptr;
	if (!(value = base_2_decimal(digits, base_from)))
		return nullptr;
	result = decimal_2_base(*value, base_to, negative).release();
	if (result)
		std::free(nbr);
	return result;
}
