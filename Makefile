# The two commands of the README:
#   make demo   builds the door and runs a sample call on this terminal
#   make test   installs what is missing, builds, and runs every test twice:
#               normally and under AddressSanitizer + UndefinedBehaviorSanitizer
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEB_PACKAGES = cmake g++ make pkg-config libgtest-dev libbenchmark-dev libncurses-dev \
  libtelnet-dev zlib1g-dev python3 python3-pyte tmux socat telnet clang libclang-rt-14-dev \
  dpkg-dev debhelper fakeroot lintian man-db
FUZZ_SECONDS ?= 60
# build/ holds what `make build` makes, and `make install` and `make dist` build there with
# the same settings; the tests build in build-test/ (and build-asan/, build-fuzz/), so that
# build/postmeter is never a test build and both may run at once.
BUILD_CONFIG = -DCMAKE_BUILD_TYPE=Release -DPOSTMETER_TESTS=OFF -DPOSTMETER_BENCH=OFF

.PHONY: build demo test deps test-normal test-asan fuzz install clean tryit dist deb

build:
	cmake -S . -B build $(BUILD_CONFIG) >/dev/null
	cmake --build build -j $(JOBS) --target postmeter

demo: deps build
	@sh examples/demo.sh build/postmeter

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "missing packages; run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# Each step one line, its whole output in build-test/logs/, one verdict line at the end.
test: deps
	@sh tests/make_test.sh $(JOBS) $(FUZZ_SECONDS)

test-normal:
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOSTMETER_TESTS=ON -DPOSTMETER_BENCH=ON >/dev/null
	cmake --build build-test -j $(JOBS)
	@# The figures show here too when a failure stops make test before its end.
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 900 || \
	  { sh ../bench/figures.sh Testing/Temporary/LastTest.log; exit 1; }

test-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPOSTMETER_TESTS=ON -DPOSTMETER_BENCH=OFF -DPOSTMETER_SANITIZE=ON >/dev/null
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

fuzz:
	@if ls fuzz/*.cpp >/dev/null 2>&1; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPOSTMETER_TESTS=OFF -DPOSTMETER_BENCH=OFF -DPOSTMETER_FUZZ=ON >/dev/null && \
	  cmake --build build-fuzz -j $(JOBS) && \
	  sh fuzz/run.sh build-fuzz $(FUZZ_SECONDS); \
	fi

install:
	cmake -S . -B build $(BUILD_CONFIG) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build build -j $(JOBS) --target postmeter
	DESTDIR="$(DESTDIR)" cmake --install build

# The portable archive build/postmeter-<version>-linux-<arch>.tar.gz: the statically linked
# program, the man page, the README, the sample node and an install note.
dist: deps
	cmake -S . -B build $(BUILD_CONFIG) >/dev/null
	cmake --build build -j $(JOBS) --target dist
	@ls build/postmeter-*-linux-*.tar.gz

# The Debian package build/postmeter_<version>-1_<arch>.deb (dpkg-buildpackage from debian/,
# checked with lintian).
deb: deps
	sh packaging/deb.sh build

tryit: deps build
	@sh examples/tryit.sh $(PORT)

clean:
	rm -rf build build-test build-asan build-fuzz
