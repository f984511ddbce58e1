# Vocanto: the two everyday commands are `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
# `make test` builds with warnings as errors, as CI does; the setting then stays in the build's cache.
WERROR ?=
JOBS ?= $(shell nproc)
NODE_TEST := node --experimental-vm-modules --disable-warning=ExperimentalWarning --test --test-reporter=spec
# The update tests of the real app use a second build whose server URL is a loopback update
# server on this port: below the kernel's range of ports for outgoing connections, so that no
# connection of another program can hold it when the test's server starts.
UPDATE_TEST_PORT ?= 27815
UPDATES_BUILD_DIR ?= $(BUILD_DIR)-updates

.PHONY: setup configure build build-updates run package test test-host test-web test-content test-e2e test-app test-packaging bench \
	test-reliability test-sanitize fuzz fuzz-build fuzz-long crash-test

setup:
	bash tools/setup.sh

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVOCANTO_AUTOMATION=ON $(if $(WERROR),-DVOCANTO_WERROR=$(WERROR))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: setup build
	./$(BUILD_DIR)/vocanto

# The Debian package: $(BUILD_DIR)/vocanto_<version>_<arch>.deb
package: build
	cd $(BUILD_DIR) && cpack -G DEB

test: WERROR = ON
test: setup build
	$(MAKE) --no-print-directory test-host test-web test-content test-e2e test-app test-packaging test-reliability

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-web:
	$(NODE_TEST) tests/web/*.test.mjs

test-content:
	$(NODE_TEST) tests/content/*.test.mjs

test-e2e:
	$(NODE_TEST) --test-concurrency=1 tests/e2e/*.test.mjs

build-updates:
	cmake -S . -B $(UPDATES_BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVOCANTO_TESTS=OFF -DVOCANTO_AUTOMATION=ON \
		-DVOCANTO_SERVER_URL=http://127.0.0.1:$(UPDATE_TEST_PORT)
	cmake --build $(UPDATES_BUILD_DIR) -j $(JOBS) --target vocanto-automation

# The real-app suite is bounded in time, so that a page that stops answering fails the run
# instead of holding it until CI gives up.
test-app: build-updates
	VOCANTO_UPDATES_BIN=$(abspath $(UPDATES_BUILD_DIR))/vocanto-automation VOCANTO_UPDATE_TEST_PORT=$(UPDATE_TEST_PORT) \
	VOCANTO_BIN=$(abspath $(BUILD_DIR))/vocanto-automation timeout -k 10 900 xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
	  $(NODE_TEST) --test-concurrency=1 tests/app/*.test.mjs

# Desktop entry, listing, icons and the installed app's window; the .deb itself only when CI=true.
test-packaging:
	VOCANTO_BUILD_DIR=$(abspath $(BUILD_DIR)) $(NODE_TEST) --test-concurrency=1 tests/packaging/*.test.mjs

# Benchmarks: a Release build of their own, never part of `make test`. Each figure is printed with
# its ratio and target; bench/README.md explains them.
BENCH_DIR ?= build-bench
XVFB := xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp"

bench:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVOCANTO_TESTS=OFF -DVOCANTO_BENCH=ON -DVOCANTO_AUTOMATION=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target vocanto vocanto-automation core_bench bench_floor anki_import_bench
	cd $(BENCH_DIR) && ./bench/core_bench
	cd $(BENCH_DIR) && ./bench/anki_import_bench
	bench/size.sh $(BENCH_DIR)
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/startup.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/startup_profile.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/memory.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/answer_path.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/speech.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/history.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/deck_list.mjs
	node bench/cards_screen.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/import.mjs
	VOCANTO_BENCH_BUILD=$(abspath $(BENCH_DIR)) $(XVFB) node bench/sync.mjs

# Reliability: the core's unit tests under AddressSanitizer and UndefinedBehaviorSanitizer (own
# Debug build of the core and its tests only), each fuzz target for FUZZ_SECONDS (a clang build
# of its own), and the crash test of the real app with CRASH_KILLS kills. `make test` runs the
# first two and, through test-app, the crash test with a few kills; the long runs have their
# own targets.
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 900
CRASH_KILLS ?= 50

test-reliability: test-sanitize fuzz

test-sanitize:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVOCANTO_SANITIZE=ON -DVOCANTO_AUTOMATION=OFF -DVOCANTO_BENCH=OFF
	cmake --build $(ASAN_DIR) -j $(JOBS) --target vocanto_core_tests
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./$(ASAN_DIR)/host/tests/vocanto_core_tests

fuzz-build:
	CC=clang CXX=clang++ cmake -S host/fuzz -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	host/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	host/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_LONG_SECONDS)

crash-test: build build-updates
	VOCANTO_CRASH_KILLS=$(CRASH_KILLS) VOCANTO_UPDATES_BIN=$(abspath $(UPDATES_BUILD_DIR))/vocanto-automation \
	VOCANTO_BIN=$(abspath $(BUILD_DIR))/vocanto-automation $(XVFB) $(NODE_TEST) tests/app/crash.test.mjs
