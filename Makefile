# make run   installs what Tallowen needs, builds it and starts it
# make test  the same, then builds and runs every test
# make bench builds and runs the benchmarks
# make install PREFIX=...  builds it and installs it under PREFIX (default /usr/local)

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DTALLOWEN_WERROR=ON
endif

.PHONY: all deps build run test bench install clean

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
	@: > $(BUILD_DIR)/bench-table.tsv
	@set -e; export TALLOWEN_BENCH_TABLE=$(abspath $(BUILD_DIR))/bench-table.tsv; \
	for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; \
	if [ -d tests/e2e/node_modules ]; then node bench/history_redraw_bench.mjs $(BUILD_DIR); \
	else echo "tallowen: history_redraw_bench skipped: run make test once for the page's npm packages"; fi
	@tools/bench-table $(BUILD_DIR)/bench-table.tsv

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR)
