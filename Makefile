# The two set-up commands: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh Debian 12 machine.
BUILD     ?= build
ASAN_BUILD ?= build-asan
JOBS      ?= $(shell nproc)
CAS       ?=
PIC       ?=
HEADLESS  ?=

.PHONY: all deps configure build run test test-sanitized package bench bench-instructions bench-growth fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@HEADLESS="$(HEADLESS)" scripts/run-program "$(BUILD)" "$(CAS)" "$(PIC)"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-sanitized

# A Debian package of both programs, the tools and the cascades, in $(BUILD).
package: build
	@cmake --build $(BUILD) --target package

# The kernel, finder and platform tests again, under AddressSanitizer (with
# LeakSanitizer) and UndefinedBehaviorSanitizer; any report fails the run.
test-sanitized: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTAMORRA_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	@scripts/install-deps bench
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTAMORRA_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@$(BUILD)/bench/vistamorra-bench
	@$(BUILD)/bench/vistamorra-bench-batch --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
	@if [ -x $(BUILD)/bench/vistamorra-bench-opencv ]; then \
	  $(BUILD)/bench/vistamorra-bench-opencv --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true; \
	else \
	  echo "(install libopencv-dev to compare with OpenCV)"; \
	fi
	@PYTHONPATH=$(BUILD)/python:$(BUILD)/python/bench /usr/bin/python3 bench/python_bench.py $$VISTAMORRA_BENCH_PHOTO

# Instructions per detection under callgrind, and how time and memory grow
# with the picture's size and the faces in it (a table and growth.png).
bench-instructions: bench
	@bench/count-instructions $(BUILD)
bench-growth: bench
	@bench/growth $(BUILD) $(BUILD)/growth.png

# Each libFuzzer target for FUZZ_SECONDS, starting from the seeds in
# tests/fuzz/corpus; crashers land in build-fuzz/artifacts.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVISTAMORRA_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
