#include <string>

#include <gtest/gtest.h>

#include "failing_malloc.h"
#include "vx_printf_internal.h"

namespace {

struct transform_case {
	const char *flags;
	const char *raw;
	const char *type;
	std::string out;
};

void PrintTo(const transform_case &c, std::ostream *os)
{
	*os << c.flags << c.type << " of \"" << c.raw << '"';
}

// Runs the transform as the driver does: the flags word and type word stay
// with the caller, the text is handed over.
std::string transform(const transform_case &c, bool *failed)
{
	vx::owned_str s(vx_strdup(c.flags));
	vx::owned_str type(vx_strdup(c.type));
	vx::owned_str raw(vx_strdup(c.raw));
	int size = -1;

	*failed = true;
	if (!s || !type || !raw)
		return {};
	vx::owned_str out(vx_flag_transform(s.get(), raw.release(), type.get(), &size));
	if (!out)
		return {};
	*failed = false;
	return std::string(out.get(), static_cast<size_t>(size));
}

class flag_transform_failure : public testing::TestWithParam<transform_case> {};

// Every allocation point fails in turn: the transform then gives null and
// leaks nothing (LeakSanitizer checks the sanitizer build); once nothing
// fails it gives the whole text.
TEST_P(flag_transform_failure, gives_null_and_leaks_nothing)
{
	const transform_case &c = GetParam();
	bool failed = false;
	int points = for_each_malloc_failure([&] { transform(c, &failed); },
					     [&](int nth) { EXPECT_TRUE(failed) << "failure point " << nth; });
	EXPECT_GT(points, 3);
	EXPECT_EQ(transform(c, &failed), c.out);
	EXPECT_FALSE(failed);
}

const transform_case failure_cases[] = {
	{"% +#-12.3", "-5", "d", "0X-005      "},
	{"%#08", "ff", "p", "0x0X00ff"},
	{"% #-8.4", "ff", "x", " 0x00ff "},
	{"%#-4", "", "c", std::string("0X\0 ", 4)},
};

INSTANTIATE_TEST_SUITE_P(libvx, flag_transform_failure, testing::ValuesIn(failure_cases),
			 [](const auto &info) { return "case" + std::to_string(info.index); });

} // namespace
