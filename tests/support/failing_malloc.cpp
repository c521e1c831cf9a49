/*
 * Counts mallocs and fails the one armed, passing the others on to the real malloc.
 */
#include "failing_malloc.h"

#include <cerrno>
#include <cstddef>

extern "C" void *__real_malloc(size_t size);

namespace {
long calls;
long fail_at = -1;
bool has_fired;
}

extern "C" void *__wrap_malloc(size_t size)
{
	if (calls++ == fail_at) {
		has_fired = true;
		// As malloc says it.
		errno = ENOMEM;
		return nullptr;
	}
	return __real_malloc(size);
}

malloc_failure::malloc_failure(int nth)
{
	has_fired = false;
	// With 7 calls made, nth 2 gives 9: the tenth malloc fails.
	fail_at = calls + nth;
}

malloc_failure::~malloc_failure()
{
	fail_at = -1;
}

bool malloc_failure::fired() const
{
	return has_fired;
}
