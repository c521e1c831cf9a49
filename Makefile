# Thin front for CMake: `make`, `make test`, `make install`, `make demo`.
BUILD    ?= build
SANITIZE ?= build-sanitize
PREFIX   ?= /usr/local
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test install demo clean

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cp $(BUILD)/server .
	if [ -f $(BUILD)/client ]; then cp $(BUILD)/client .; fi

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

demo: all
	scripts/demo

clean:
	rm -rf $(BUILD) $(SANITIZE) server client
