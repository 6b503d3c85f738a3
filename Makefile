# The two everyday commands:
#   make run [ARGS="-config x.toml"]   install what is missing, build a release build, start duet
#   make test                          install what is missing, build with ASan+UBSan (benchmarks
#                                      included, not run), run every test
#   make bench                         also install the peers, build the benchmarks in release
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: deps run build test build-asan bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUET_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS) --target duet

run: build
	@./build/release/src/app/duet $(ARGS)

# The benchmarks are built here too (never run by the tests), so a change
# that breaks them shows up in every test run.
build-asan: deps
	@cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUET_SANITIZE=ON -DDUET_BENCH=ON >/dev/null
	@cmake --build build/asan -j $(JOBS)

test: build-asan
	@cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUET_TESTS=OFF -DDUET_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
