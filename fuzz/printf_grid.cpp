// vx_printf against the C library on any case of the grid over which the
// table of differences in libvx(3) is proven (make test runs a sample of
// it): the first eight bytes of the input pick the case.  Where the two
// differ a row of the table must explain it, as printf_grid.h lays out;
// vx_printf's output is captured in memory by a byte writer of the
// harness's own.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/libvx/vx_printf_files/printf_grid.h"
#include "vx_printf_internal.h"

using namespace printf_grid;

static std::string captured;

bool vx::detail::put_byte(char c)
{
	captured += c;
	return true;
}

static outcome run_vx(const grid_case &c)
{
	captured.clear();
	errno = 0;
	int result = call_vx_printf(c);
	int error = errno;
	return {captured, result, result < 0 ? error : 0, true};
}

static const rule_book &the_rules()
{
	static const rule_book book = read_rules(VX_LIBVX_PAGE);
	if (!book.error.empty()) {
		std::fprintf(stderr, "%s\n", book.error.c_str());
		std::abort();
	}
	return book;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const grid cases;
	static const explainer why(the_rules().rules, run_vx);
	uint64_t index = 0;

	std::memcpy(&index, data, std::min(size, sizeof index));
	const grid_case c = cases.at(static_cast<size_t>(index % cases.size()));
	const outcome vx = run_vx(c);
	if (!why.agrees_or_explained(c, vx, 0)) {
		std::fprintf(stderr, "no row explains %s: vx_printf %s, glibc %s\n", describe(c).c_str(),
			     describe(vx).c_str(), describe(run_c_library(c)).c_str());
		std::abort();
	}
	return 0;
}
