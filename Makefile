# The two commands of the README:
#   make run    install what is missing, build, make the data files, start the show
#   make test   build and run every test (the web page's in Chromium too), then again under
#               AddressSanitizer and UBSan
# and the web page: make web (the site in build-web/site), make web-serve (on localhost).
BUILD ?= build
ASAN_BUILD ?= build-asan
WEB_BUILD ?= build-web
WEB_PORT ?= 8000
# libopenmpt for wasm32 takes minutes to build and depends only on Debian's source package,
# so it is built once per machine into the user's cache, shared by every clone.
WEB_CACHE ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/dentro-web
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Debian's emscripten runs its optimizer under node, which finds Debian's acorn only here.
WEB_ENV = NODE_PATH=/usr/share/nodejs

.PHONY: all run test deps configure build programs data bench gallery clean web web-serve \
	web-test-deps format format-check

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DDENTRO_WEB_BUILD=$(abspath $(WEB_BUILD)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

programs: configure
	@cmake --build $(BUILD) -j$(JOBS) --target dentro dentro-record dentro-assets

data: programs
	@mkdir -p $(BUILD)/show
	@$(BUILD)/dentro-assets make $(BUILD)/show

run: data
	@cd $(BUILD)/show && ../dentro

# libopenmpt for wasm32 is built once into WEB_CACHE; the page's tests drive
# Debian's chromium with puppeteer-core from npm (no browser of its own is downloaded).
web: programs
	@scripts/build-openmpt-wasm $(WEB_CACHE)
	@$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
		-DDENTRO_NATIVE_BUILD=$(abspath $(BUILD)) \
		-DDENTRO_OPENMPT_PREFIX=$(abspath $(WEB_CACHE))/openmpt >/dev/null
	@$(WEB_ENV) cmake --build $(WEB_BUILD) -j$(JOBS)
	@echo "web: the site is in $(WEB_BUILD)/site"

web-serve: web
	@echo "web-serve: http://localhost:$(WEB_PORT)/ (Ctrl-C stops)"
	@cd $(WEB_BUILD)/site && python3 -m http.server $(WEB_PORT) --bind 127.0.0.1

$(WEB_BUILD)/test-deps/node_modules/.stamp: tests/web/package.json tests/web/package-lock.json
	@mkdir -p $(WEB_BUILD)/test-deps
	@cp tests/web/package.json tests/web/package-lock.json $(WEB_BUILD)/test-deps/
	@cd $(WEB_BUILD)/test-deps && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund \
		--loglevel=error </dev/null
	@touch $@

web-test-deps: $(WEB_BUILD)/test-deps/node_modules/.stamp

# The tree keeps the repository's .clang-format style; make test fails on a file that doesn't.
FORMATTED = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

format:
	@clang-format -i $(FORMATTED)

format-check:
	@clang-format --dry-run --Werror $(FORMATTED) || \
		{ echo "format-check: run 'make format' to format the files above" >&2; exit 1; }

test: format-check build web web-test-deps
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

# The web cache (libopenmpt for wasm32, in WEB_CACHE) stays; remove it to rebuild it too.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WEB_BUILD)
