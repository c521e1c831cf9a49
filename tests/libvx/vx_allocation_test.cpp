#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "failing_malloc.h"
#include "libvx.h"

namespace {

using vx_test::PrintTo;

// Each case makes one result through every malloc it needs (inputs
// included); whichever of them fails, the result must be null and nothing
// may leak (the sanitizer build checks the leak).
struct allocation_case {
	const char *name;
	char *(*make)();
	int mallocs;
	const char *expected;
};

class allocation_failure : public testing::TestWithParam<allocation_case> {};

TEST_P(allocation_failure, gives_null_and_leaks_nothing)
{
	const allocation_case &c = GetParam();
	bool null_result = false;
	int failures = for_each_malloc_failure(
		[&] {
			char *result = c.make();

			null_result = !result;
			if (result) {
				EXPECT_STREQ(result, c.expected);
				std::free(result);
			}
		},
		[&](int nth) { EXPECT_TRUE(null_result) << "malloc " << nth << " failed"; });

	EXPECT_EQ(failures, c.mallocs);
}

// vx_convertbase_free keeps nbr whenever it gives null, so the caller frees it.
char *convert(const char *text)
{
	char *nbr = vx_strdup(text);
	char *result = vx_convertbase_free(nbr, "0123456789", "0123456789abcdef");

	if (!result)
		std::free(nbr);
	return result;
}

const allocation_case allocation_cases[] = {
	{"strdup", [] { return vx_strdup("abc"); }, 1, "abc"},
	{"strnew", [] { return vx_strnew(3); }, 1, ""},
	{"memalloc", [] { return static_cast<char *>(vx_memalloc(4)); }, 1, ""},
	{"concat_free", [] { return vx_concat_free(vx_strdup("ab"), vx_strdup("cd")); }, 3, "abcd"},
	{"concat_free_chain",
	 [] { return vx_concat_free(vx_concat_free(vx_strdup("a"), vx_strdup("b")), vx_strdup("c")); },
	 5, "abc"},
	{"itoa", [] { return vx_itoa(-42); }, 1, "-42"},
	{"utoa", [] { return vx_utoa(42); }, 1, "42"},
	{"convertbase_free", [] { return convert("-255"); }, 2, "-ff"},
};

INSTANTIATE_TEST_SUITE_P(libvx, allocation_failure, testing::ValuesIn(allocation_cases),
			 vx_test::case_name{});

} // namespace
