#ifndef FAILING_MALLOC_H
#define FAILING_MALLOC_H

// The test programs that link failing_malloc.cpp are linked with
// -Wl,--wrap=malloc, so every malloc made by libvx (and by the test code
// itself, but not by the C++ runtime) goes through a counter that can be
// armed to fail.

// While alive, the nth malloc from now (0: the very next one) returns null,
// and every other one succeeds.
class malloc_failure {
public:
	explicit malloc_failure(int nth);
	~malloc_failure();
	malloc_failure(const malloc_failure &) = delete;
	malloc_failure &operator=(const malloc_failure &) = delete;

	// Whether the armed failure has been reached.
	bool fired() const;
};

// Calls body with the 1st, 2nd, ... malloc failing in turn, until a run
// makes no more mallocs than the failure point; check(run_index) is called
// after each failing run.  Returns how many runs failed a malloc.
template <class Body, class Check>
int for_each_malloc_failure(Body &&body, Check &&check)
{
	int nth = 0;
	for (;; nth++) {
		bool fired;
		{
			malloc_failure failure(nth);
			body();
			fired = failure.fired();
		}
		if (!fired)
			return nth;
		check(nth);
	}
}

#endif
