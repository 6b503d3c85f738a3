# The two everyday commands:
#   make run [ARGS="-config x.toml"]   install what is missing, build a release build, start duet
#   make test                          install what is missing, build with ASan+UBSan (benchmarks
#                                      included, not run), run every test
#   make bench                         also install the peers, build the benchmarks in release
#   make install [PREFIX=/usr/local] [DESTDIR=]   the program, its manual page and documentation
#   make uninstall [DESTDIR=]          remove what the last install put there
#   make package                       build/release/duet_<version>_amd64.deb
#   make screenshots                   remake docs/images from the real program (tmux, python3-pil)
JOBS ?= $(shell nproc)
ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps run build build-all test build-asan bench clean install uninstall package screenshots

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

# The whole release build: the program, its highlighter, the manual page and
# the sample configuration.
build-all: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUET_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build build/release -j $(JOBS)

install: build-all
	@DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" cmake -DMANIFEST=build/release/install_manifest.txt -P cmake/Uninstall.cmake

package: build-all
	@cd build/release && cpack -G DEB

screenshots: build
	@bash scripts/install-deps.sh --docs
	@bash docs/screenshots/make.sh build/release/src/app/duet

clean:
	rm -rf build
