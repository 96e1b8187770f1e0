# Thin wrapper: `make run` builds the script runner and runs the hello
# program, `make test` builds everything and runs every test through CTest.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all configure build run test bench clean

all: build

configure:
	@PC=$$(bash scripts/install-deps.sh); \
	if [ ! -f $(BUILD)/build.ninja ]; then \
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

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
