# Thin front for CMake: `make`, `make test`, `make install`, `make
# uninstall`, `make deb`, `make fuzz`, `make bench`, `make demo`.
BUILD    ?= build
SANITIZE ?= build-sanitize
FUZZ     ?= build-fuzz
BENCH    ?= build-bench
FUZZ_SECONDS ?= 180
PREFIX   ?= /usr/local
CPUS     := $(shell nproc 2>/dev/null || echo 2)
JOBS     ?= $(CPUS)
# Tests mostly wait on each other's signals, so more of them run at once
# than there are CPUs (at least eight), also when the compiler is held to
# fewer.
TEST_JOBS ?= $(shell n=$(CPUS); [ $$n -ge 8 ] || n=8; echo $$n)

# The build's own chatter stays out of the way; compiler errors and failing
# tests are still shown in full.
MAKEFLAGS += --no-print-directory
CONFIGURE = cmake --log-level=WARNING -S .
PROGRAMS  = server client

.PHONY: all programs test install uninstall deb fuzz bench demo clean

# The library and the two programs only.  A fresh tree leaves the tests
# out, so GoogleTest is not needed; a tree that make test has set up keeps
# them, so that ctest still finds them there.
all:
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		$(if $(wildcard $(BUILD)/CMakeCache.txt),,-DVX_TESTS=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)
	@$(MAKE) programs

# A copy written beside the old binary and renamed over it: a server still
# running from ./server keeps its file, where writing into it would fail.
programs:
	@for p in $(PROGRAMS); do \
		cp $(BUILD)/$$p .$$p.new && mv -f .$$p.new $$p || exit 1; \
	done

# Every test, in a plain build and again under AddressSanitizer and UBSan.
# Both trees build at once, sharing JOBS compilers, and each suite starts
# as soon as its tree is built, the two side by side: the tests mostly
# wait on signals.  The sanitizer tree's compiler output is shown only
# when that build fails, its suite's output (in its ctest.out) only when
# a test failed, without the tests that passed.  Both suites run whatever
# the other gives, each ends in one summary line, and make test fails if
# either failed: one failing test must not hide the other half of the
# suite.
test:
	$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TESTS=ON -DVX_WERROR=ON
	$(CONFIGURE) -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_WERROR=ON
	@echo "cmake --build $(BUILD) and $(SANITIZE) with $(JOBS) jobs between them, then their tests"
	@rm -f $(BUILD)/suite.status $(SANITIZE)/suite.status
	@$(MAKE) -j $(JOBS) plain-suite sanitizer-suite; \
	plain=$$(cat $(BUILD)/suite.status); sanitized=$$(cat $(SANITIZE)/suite.status); \
	case $$sanitized in \
	0) ;; \
	build) cat $(SANITIZE)/build.log ;; \
	*) grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Passed|Skipped) +[0-9.]+ sec$$' \
		$(SANITIZE)/ctest.out ;; \
	esac; \
	$(call SUMMARY,plain tests,$$plain,$(BUILD)); \
	$(call SUMMARY,sanitizer tests,$$sanitized,$(SANITIZE)); \
	[ "$$plain" = 0 ] && [ "$$sanitized" = 0 ]

# The two halves of make test, which runs them side by side: each builds
# its tree (cmake --build takes its share of make's jobs), then runs its
# suite, and leaves how that went in the tree's suite.status: ctest's
# status, or "build" when the build failed.
.PHONY: plain-suite sanitizer-suite
plain-suite:
	+@if cmake --build $(BUILD) && $(MAKE) programs; then \
		$(call RUN_SUITE,$(BUILD)); echo $$? > $(BUILD)/suite.status; \
	else \
		echo build > $(BUILD)/suite.status; \
	fi
sanitizer-suite:
	+@if cmake --build $(SANITIZE) > $(SANITIZE)/build.log 2>&1; then \
		echo "$(SANITIZE) built; its tests run beside the others"; \
		$(call RUN_SUITE,$(SANITIZE)) > $(SANITIZE)/ctest.out 2>&1; \
		echo $$? > $(SANITIZE)/suite.status; \
	else \
		echo build > $(SANITIZE)/suite.status; \
	fi

# ctest on one tree, its output also kept in the tree's ctest.log.
RUN_SUITE = ctest --test-dir $(1) -j $(TEST_JOBS) --progress --output-on-failure \
	--output-log $(1)/ctest.log
# "NAME: passed", "NAME: 1 of 935 failed", each followed by ", 3 skipped"
# when tests were skipped, or why the suite did not run.
SUMMARY = case $(2) in \
	0) echo "$(1): passed$$($(call SKIPPED,$(3)))" ;; \
	build) echo "$(1): not run, the build failed" ;; \
	*) echo "$(1): $$(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\).*/\1 of \2 failed/p' \
		$(3)/ctest.log | tail -n 1 | grep . || echo failed)$$($(call SKIPPED,$(3)))" ;; \
	esac
# ", N skipped", or nothing: the tests ctest lists as skipped in the list
# that closes the tree's log, "The following tests did not run:".
SKIPPED = awk '/^The following tests did not run:$$/ { listed = 1; next } \
	listed && !/^\t/ { listed = 0 } \
	listed && / \(Skipped\)$$/ { n++ } \
	END { if (n) printf ", %d skipped", n }' $(1)/ctest.log

# Every file the last make install put, DESTDIR included.  CMake writes its
# list anew at every install from the tree (make deb's and the tests' too),
# so make install keeps a copy of its own.
INSTALLED ?= $(BUILD)/installed_files.txt

# vx-server, vx-client, libvx.a with its headers, its CMake and pkg-config
# files and the manual pages.
install: all
	cmake --install $(BUILD) --prefix $(PREFIX)
	cmake -DMANIFEST=$(BUILD)/install_manifest.txt -DLIST=$(INSTALLED) -P packaging/keep_installed.cmake

# Removes the files of that list, then the list; directories stay.  Its
# lines are the removals, or the one line that there is nothing to remove.
uninstall:
	@cmake -DLIST=$(INSTALLED) -P packaging/uninstall.cmake

# vx_VERSION_ARCH.deb in the build tree: what make install puts, under /usr.
deb: all
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)

# The libFuzzer harnesses, built with clang++, each run FUZZ_SECONDS.
fuzz:
	$(CONFIGURE) -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	BUILD=$(FUZZ) SECONDS_EACH=$(FUZZ_SECONDS) fuzz/run

# Throughput against the signal floor, then vx_printf on the trace line.
bench:
	$(CONFIGURE) -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON -DVX_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	cd $(BENCH) && bench/throughput
	$(BENCH)/bench/printf_bench --benchmark_filter=-wide_field/2147483647

demo: all
	scripts/demo

clean:
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ) $(BENCH) server client .server.new .client.new
