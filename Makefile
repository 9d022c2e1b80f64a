# The two commands of the quick start: `make run` and `make test`.
BUILD_DIR ?= build
RELEASE_DIR ?= build/release
RUN_DIR ?= build/run
JOBS ?= $(shell nproc)
# The benchmarks build in the release tree (make bench); no test runs them.
CMAKE_TEST_FLAGS = -DCMAKE_BUILD_TYPE=Debug -DBRENVAR_SANITIZE=ON -DBRENVAR_BUILD_BENCH=OFF

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build programs run install deb test test-run-build test-packaging test-unit test-fuzz test-client test-browser test-fullstack fuzz bench release clean

all: build

deps:
	@bash scripts/install-deps.sh

# The test build: sanitizers on; executables in build/bin. Ninja, when
# present, starts every library's sources at once.
GENERATOR = $(if $(shell command -v ninja),-G Ninja)
$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) $(CMAKE_TEST_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# An optimised build without sanitizers, for benchmarks.
release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBRENVAR_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# For users: the two programs only, optimised, in their own folder.
programs: deps
	@bash scripts/build-programs.sh $(RUN_DIR)

run: programs
	@bash scripts/run-demo.sh $(RUN_DIR)/bin

# Installs that build: the programs, the web client, the menu entry, icons,
# metainfo and manual pages under PREFIX (staged under DESTDIR when given).
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(RUN_DIR) --prefix "$(PREFIX)"

# A Debian package of the same build, in build/deb/.
deb: programs
	@bash scripts/build-deb.sh $(RUN_DIR) build/deb

# The build is the first step of the run, so its time is printed with the suites'.
test: deps $(BUILD_DIR)/CMakeCache.txt
	@bash scripts/run-tests.sh

test-run-build test-packaging test-unit test-fuzz test-client test-browser test-fullstack: build
	@bash scripts/run-tests.sh $(patsubst test-%,%,$@)

# The fuzz targets for longer: FUZZ_SECONDS per target (default 300).
FUZZ_SECONDS ?= 300
fuzz: deps
	@bash scripts/run-fuzz.sh $(FUZZ_SECONDS)

bench: release
	@bash bench/run.sh $(RELEASE_DIR)/bin

clean:
	rm -rf $(BUILD_DIR)
