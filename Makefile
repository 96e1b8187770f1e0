# Thin wrapper: `make run` builds and runs the hello program, `make test`
# builds everything and runs every test through CTest.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build run test bench clean

all: build

build:
	@PC=$$(bash scripts/install-deps.sh); \
	if [ ! -f $(BUILD)/build.ninja ]; then \
	  PKG_CONFIG_PATH="$$PC$${PKG_CONFIG_PATH:+:$$PKG_CONFIG_PATH}" cmake -S . -B $(BUILD) -G Ninja; \
	fi
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/fenk examples/hello.kel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
