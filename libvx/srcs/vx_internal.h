#ifndef VX_INTERNAL_H
#define VX_INTERNAL_H

// Private to libvx: helpers shared between its source files.

#include <cstdlib>
#include <memory>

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

// Helpers of vx_convertbase_free, in its file.
int is_base_valid(const char *base);
int is_nbr_valid(const char *nbr, const char *base);
unsigned long base_2_decimal(const char *nbr, const char *base, int *error);
char *decimal_2_base(unsigned long decimal, const char *base, int malloc_size);

} // namespace vx::detail

#endif
