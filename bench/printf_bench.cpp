// vx_printf on the client's trace line, output to /dev/null: time and
// allocations per call, for the rest of the message at a few lengths.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>

#include "libvx.h"

static long mallocs;

extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_malloc(size_t size)
{
	mallocs++;
	return __real_malloc(size);
}

// Standard output goes to /dev/null while the benchmark runs.
class to_null {
public:
	to_null() : saved_(dup(1))
	{
		int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		close(null);
	}
	~to_null()
	{
		dup2(saved_, 1);
		close(saved_);
	}

private:
	int saved_;
};

static void per_call(benchmark::State &state, long mallocs_before, size_t bytes)
{
	state.counters["allocs/call"] = benchmark::Counter(
		static_cast<double>(mallocs - mallocs_before), benchmark::Counter::kAvgIterations);
	state.counters["bytes/call"] = benchmark::Counter(
		static_cast<double>(bytes), benchmark::Counter::kDefaults);
	state.SetItemsProcessed(state.iterations());
}

// The formatted part of one trace line, in the middle of a message.
static void trace_line(benchmark::State &state)
{
	std::string rest(static_cast<size_t>(state.range(0)), 'm');
	to_null quiet;
	long before = mallocs;

	for (auto _ : state)
		benchmark::DoNotOptimize(vx_printf(" (%i) - [%i] %s\n", 16, 1000, rest.c_str()));
	per_call(state, before, rest.size() + 16);
}
BENCHMARK(trace_line)->Arg(0)->Arg(128)->Arg(1024);

// The whole trace line, the binary mask included.
static void trace_line_with_mask(benchmark::State &state)
{
	std::string rest(static_cast<size_t>(state.range(0)), 'm');
	to_null quiet;
	long before = mallocs;

	for (auto _ : state) {
		vx_putnbrbase(16, "01");
		benchmark::DoNotOptimize(vx_printf(" (%i) - [%i] %s\n", 16, 1000, rest.c_str()));
	}
	per_call(state, before, rest.size() + 21);
}
BENCHMARK(trace_line_with_mask)->Arg(128);

// The bare cost the formatter cannot go below: one write per byte.
static void one_byte_writes(benchmark::State &state)
{
	std::string line(static_cast<size_t>(state.range(0) + 16), 'm');
	to_null quiet;
	long before = mallocs;

	for (auto _ : state)
		for (char c : line)
			vx_putchar(c);
	per_call(state, before, line.size());
}
BENCHMARK(one_byte_writes)->Arg(0)->Arg(128)->Arg(1024);

static long peak_kib()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

// A field as wide as asked, up to as wide as an int can count: its padding
// is written as it is counted, so the peak memory stays where it was
// whatever the width (peak KiB is the growth of the process's peak over
// the run); the time is one write per byte.
static void wide_field(benchmark::State &state)
{
	const int width = static_cast<int>(state.range(0));
	to_null quiet;
	long before = mallocs;
	long peak_before = peak_kib();

	for (auto _ : state)
		benchmark::DoNotOptimize(vx_printf("%*d", width, 5));
	per_call(state, before, static_cast<size_t>(width));
	state.counters["peak KiB"] = static_cast<double>(peak_kib() - peak_before);
}
BENCHMARK(wide_field)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(wide_field)->Arg(2147483647)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
