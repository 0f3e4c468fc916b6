# make run   installs what Tallowen needs, builds it and starts it
# make test  the same, then builds and runs every test
# make bench builds and runs the benchmarks

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTALLOWEN_WERROR=ON
endif

.PHONY: all deps build run test bench clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tallowen

test: build
	tools/run-tests $(BUILD_DIR)

bench: build
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD_DIR)
