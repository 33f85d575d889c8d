# Short names for the usual jobs; CMake does the work.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all run test asan bench install uninstall deb format clean FORCE

all: $(BUILD)/torvek

# TORVEK_INSTALLED: the build also makes installed/torvek, the copy that `make install` and
# `make deb` install; it keeps its settings in the user's own file and never writes itself.
$(BUILD)/torvek: FORCE
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEK_INSTALLED=ON
	cmake --build $(BUILD) -j$(JOBS)

# Starts TORVEK on a copy of the demo patches (so converted samples land beside the copy, not
# in the source tree), with the software card at its default jumpers. It runs a copy of the
# binary that keeps the save directories of the copy before it, so they are asked for once and
# survive rebuilds, and $(BUILD)/torvek stays without a record.
run: all
	mkdir -p $(BUILD)/demo && cp examples/*.pat examples/*.PAT $(BUILD)/demo/
	scripts/demo-binary.sh $(BUILD)/torvek $(BUILD)/demo/torvek
	cd $(BUILD)/demo && ULTRASND=220,1,1,11,5 ./torvek

# A test that fails is run once more before the run fails: the terminal tests wait on a real
# shell and program, and a machine under full load can miss their time limits. A fault fails
# both runs.
CTEST_RETRY = --repeat until-pass:2

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) $(CTEST_RETRY)

asan: FORCE
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVEK_SANITIZE=ON -DTORVEK_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) $(CTEST_RETRY)

bench: all
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done

# `make install PREFIX=/usr DESTDIR=/tmp/stage` installs into /tmp/stage/usr.
# The binary goes in stripped, as the Debian package has it; debugging stays with the build.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# Removes exactly the files `make install` puts there with the same PREFIX and DESTDIR.
uninstall:
	scripts/uninstall.sh "$(BUILD)" "$(PREFIX)" "$(DESTDIR)"

# A Debian package in $(BUILD): apt-get install ./$(BUILD)/torvek_*.deb
deb: all
	cd $(BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
