# Short names for the usual jobs; CMake does the work.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: all run test asan bench format clean FORCE

all: $(BUILD)/torvek

$(BUILD)/torvek: FORCE
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# Starts TORVEK on a copy of the demo patches (so converted samples land beside the copy, not
# in the source tree), with the software card at its default jumpers.
run: all
	mkdir -p $(BUILD)/demo && cp examples/*.pat examples/*.PAT $(BUILD)/demo/
	cd $(BUILD)/demo && ULTRASND=220,1,1,11,5 ../torvek

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

asan: FORCE
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVEK_SANITIZE=ON -DTORVEK_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

bench: all
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
