# Thin front for CMake: `make`, `make test`, `make install`, `make fuzz`,
# `make bench`, `make demo`.
BUILD    ?= build
SANITIZE ?= build-sanitize
FUZZ     ?= build-fuzz
BENCH    ?= build-bench
FUZZ_SECONDS ?= 180
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test install fuzz bench demo clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cp $(BUILD)/server $(BUILD)/client .

# Every test, in a plain build and again under AddressSanitizer and UBSan.
test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)
	ctest --test-dir $(SANITIZE) --output-on-failure

# server, client, libvx.a with its headers and its CMake package.
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

# The libFuzzer harnesses, built with clang++, each run FUZZ_SECONDS.
fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	BUILD=$(FUZZ) SECONDS_EACH=$(FUZZ_SECONDS) fuzz/run

# Throughput against the signal floor, then vx_printf on the trace line.
bench:
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON -DVX_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	cd $(BENCH) && bench/throughput
	$(BENCH)/bench/printf_bench

demo: all
	scripts/demo

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ) $(BENCH) server client
