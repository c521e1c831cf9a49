#ifndef VX_INTERNAL_H
#define VX_INTERNAL_H

// Private to libvx: helpers shared between its source files.

#include <cstdlib>
#include <memory>
#include <optional>

#include "libvx.h"

namespace vx {

struct free_deleter {
	void operator()(void *p) const noexcept { std::free(p); }
};

// Owner of a malloc'd string: frees it on every path unless release()d,
// so failure paths cannot leak.
using owned_str = std::unique_ptr<char, free_deleter>;

} // namespace vx

// Library-private helpers live in vx::detail: a program that links libvx
// may define functions of the same names without taking their place.
namespace vx::detail {

// Helpers of vx_convertbase_free, in its file; its bases follow
// base_rule::number_text.
bool is_nbr_valid(const char *nbr, const char *base);
// nbr as is_nbr_valid accepts it; empty when its value is above ULONG_MAX.
std::optional<unsigned long> base_2_decimal(const char *nbr, const char *base);
owned_str decimal_2_base(unsigned long decimal, const char *base, bool leading_minus);

// Digits of numbers, in vx_digits.cpp: the one place that says what a base
// is and turns a value into the digits of one, for the number text and the
// number output alike.

constexpr const char decimal_digits[] = "0123456789";

// A base is a digit alphabet: the character at index i has the value i, and
// its length is the radix.  Every rule asks for two digits at least, none
// repeated and neither sign, so that a number written in it reads one way.
enum class base_rule {
	// Number text, read back as well as written: every digit is also
	// printable ASCII other than the space, so that the text cannot be
	// misread (a blank or a control byte does not show as a digit).
	number_text,
	// Number output, only written, in digits its caller chose for its
	// own reader: any byte but a sign may be a digit.
	number_output,
};

bool is_base(const char *base, base_rule rule);

// Room for the digits of any unsigned long in any radix from 2 up.
constexpr size_t digits_room = 64;

// Puts the digits of n in base (radix digits, the character at index i
// has the value i) in the bytes before end, the last digit at end[-1], and
// returns where the first one is.  At least one digit: 0 gives base[0].
char *digits_before(char *end, unsigned long n, const char *base, unsigned long radix);

// Writes n to fd in base, a '-' first when it is negative, one write per
// byte as every output routine does.
void put_number(int n, const char *base, unsigned long radix, int fd);

} // namespace vx::detail

#endif
