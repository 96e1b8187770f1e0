# Thin wrapper: `make run` builds the script runner and runs the hello
# program, `make test` builds everything and runs every test through CTest.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all configure build run test install bench clean sanitize sanitize-build fuzz tsan tsan-build

all: build

# The package check runs when a build folder is first configured and again
# only when the list of packages changes, not at every build. Its output (the
# pkg-config folder of the CPython to embed) is kept in the build folder.
$(BUILD)/deps.txt: scripts/install-deps.sh
	@mkdir -p $(BUILD)
	bash scripts/install-deps.sh > $@.new && mv $@.new $@

configure: $(BUILD)/deps.txt
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  PC=$$(cat $(BUILD)/deps.txt); \
	  PKG_CONFIG_PATH="$$PC$${PKG_CONFIG_PATH:+:$$PKG_CONFIG_PATH}" cmake -S . -B $(BUILD) -G Ninja; \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the hello program needs: a first run on a fresh machine should
# not wait for the test suites and benchmarks.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target fenk
	$(BUILD)/fenk examples/hello.kel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Installs kelvo and fenk under PREFIX/bin (default /usr/local).
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The sanitizer build: a folder of its own, compiled by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, that runs the unit tests
# and the golden programs once more, and holds the fuzz targets.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 60
SAN_TARGETS = unit_tests fenk run_unchecked fuzz_lex fuzz_parse fuzz_load fuzz_check fuzz_format \
              fuzz_eval fuzz_filter fuzz_http fuzz_lsp
export ASAN_OPTIONS = detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/sanitize.supp:print_suppressions=0
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1

$(SAN_BUILD)/deps.txt: scripts/install-deps.sh
	@mkdir -p $(SAN_BUILD)
	bash scripts/install-deps.sh --sanitize > $@.new && mv $@.new $@

sanitize-build: $(SAN_BUILD)/deps.txt
	@if [ ! -f $(SAN_BUILD)/build.ninja ]; then \
	  PC=$$(cat $(SAN_BUILD)/deps.txt); \
	  PKG_CONFIG_PATH="$$PC$${PKG_CONFIG_PATH:+:$$PKG_CONFIG_PATH}" CXX=clang++ \
	    cmake -S . -B $(SAN_BUILD) -G Ninja -DKELVO_SANITIZE=ON; \
	fi
	cmake --build $(SAN_BUILD) -j $(JOBS) --target $(SAN_TARGETS)

sanitize: sanitize-build
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L sanitize

# The thread sanitizer build: a folder of its own, compiled by clang with
# ThreadSanitizer, that runs the unit tests, the golden programs and the test
# runner with several workers calling into Python at once. The embedded
# CPython is not instrumented, so it reports nothing of itself, and none of
# our own reports is suppressed.
TSAN_BUILD ?= build-tsan
export TSAN_OPTIONS = halt_on_error=1:second_deadlock_stack=1

$(TSAN_BUILD)/deps.txt: scripts/install-deps.sh
	@mkdir -p $(TSAN_BUILD)
	bash scripts/install-deps.sh --sanitize > $@.new && mv $@.new $@

tsan-build: $(TSAN_BUILD)/deps.txt
	@if [ ! -f $(TSAN_BUILD)/build.ninja ]; then \
	  PC=$$(cat $(TSAN_BUILD)/deps.txt); \
	  PKG_CONFIG_PATH="$$PC$${PKG_CONFIG_PATH:+:$$PKG_CONFIG_PATH}" CXX=clang++ \
	    cmake -S . -B $(TSAN_BUILD) -G Ninja -DKELVO_TSAN=ON; \
	fi
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests kelvo fenk

tsan: tsan-build
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L tsan

# Each fuzz target for FUZZ_SECONDS, one after another.
fuzz: sanitize-build
	tests/fuzz/run $(SAN_BUILD) $(FUZZ_SECONDS)

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
