# The two commands of the README:
#   make run    install what is missing, build, make the data files, start the show
#   make test   build and run every test, then again under AddressSanitizer and UBSan
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all run test deps configure build programs data bench gallery clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

programs: configure
	@cmake --build $(BUILD) -j$(JOBS) --target dentro dentro-record dentro-assets

data: programs
	@mkdir -p $(BUILD)/show
	@$(BUILD)/dentro-assets make $(BUILD)/show

run: data
	@cd $(BUILD)/show && ../dentro

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DDENTRO_SANITIZE=ON \
		-DDENTRO_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

bench: build
	@$(BUILD)/dentro-bench

gallery: programs
	@scripts/gallery $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
