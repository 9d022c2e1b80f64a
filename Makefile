# The two commands of the quick start: `make run` and `make test`.
BUILD_DIR ?= build
RELEASE_DIR ?= build/release
JOBS ?= $(shell nproc)
CMAKE_TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DBRENVAR_SANITIZE=ON

.PHONY: all deps build run test test-unit test-client test-browser test-fullstack bench release clean

all: build

deps:
	@bash scripts/install-deps.sh

# The test build: sanitizers on; executables in build/bin.
$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_TEST_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# An optimised build without sanitizers, for benchmarks.
release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBRENVAR_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	@bash scripts/run-demo.sh $(BUILD_DIR)/bin

test: build
	@bash scripts/run-tests.sh

test-unit test-client test-browser test-fullstack: build
	@bash scripts/run-tests.sh $(patsubst test-%,%,$@)

bench: release
	@bash bench/run.sh $(RELEASE_DIR)/bin

clean:
	rm -rf $(BUILD_DIR)
