# The two commands: `make run` builds and starts the app against the dev site; `make test` builds
# and runs every test. Both install what they need first.
SHELL := /bin/bash
# The shell backend of `make run`, `make test`, `make bench` and `make package` (the presets that
# name no backend: dev, bench, release). `make test` also builds the other backend (preset named
# after it, build/<backend>) and runs on it the end-to-end suites that differ between engines.
SHELL_BACKEND ?= qt
SHELL_BACKENDS := gtk qt
OTHER_BACKEND := $(filter-out $(SHELL_BACKEND),$(SHELL_BACKENDS))
ifneq ($(words $(OTHER_BACKEND)),1)
$(error SHELL_BACKEND '$(SHELL_BACKEND)' is none of: $(SHELL_BACKENDS))
endif
PRESET ?= dev

# Configures preset $(1) (with the cache settings $(2)); dev, bench and release on the default
# backend. The sanitizer and fuzz presets keep GTK: their tests run on the in-memory shell and the
# Linux services, and Qt's libraries carry no sanitizer instrumentation.
configure = cmake --preset $(1) $(if $(filter dev bench release,$(1)),-DVESPERIA_SHELL=$(SHELL_BACKEND)) $(2) >/dev/null

.PHONY: run test deps build build-asan build-tsan test-dev test-asan test-tsan build-fuzz test-fuzz fuzz bench package format clean test-windows-syntax test-windows

deps:
	@scripts/install-deps.sh

build: deps
	@$(call configure,$(PRESET))
	@cmake --build --preset $(PRESET)

run: build
	@scripts/run-dev.sh build/$(PRESET)

test: deps test-dev test-asan test-tsan test-fuzz test-windows-syntax

# Every test on the default backend; the engine suites (ctest label `engine`) on the other.
test-dev: deps
	@$(call configure,dev)
	@cmake --build --preset dev
	@ctest --test-dir build/dev --output-on-failure --timeout 600
	@$(call configure,$(OTHER_BACKEND))
	@cmake --build --preset $(OTHER_BACKEND) --target e2e_engine_tests
	@ctest --test-dir build/$(OTHER_BACKEND) --output-on-failure --timeout 600 -L engine

# Unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer.
test-asan: deps
	@$(call configure,asan)
	@cmake --build --preset asan --target unit_tests settings_crash_test
	@ctest --test-dir build/asan --output-on-failure -L unit

test-tsan: deps
	@$(call configure,tsan)
	@cmake --build --preset tsan --target unit_tests settings_crash_test
	@ctest --test-dir build/tsan --output-on-failure -L unit

# Windows: the portable core and the application modules compiled with MinGW-w64, syntax only,
# in `make test`; `make test-windows` builds the unit tests that need no POSIX for Windows (ICU
# and Brotli from Debian's source packages) and runs them under Wine.
test-windows-syntax: deps
	@cmake --preset windows-check >/dev/null
	@cmake --build --preset windows-check

test-windows: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev --target embed_assets
	@scripts/windows-deps.sh build/windows-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows
	@scripts/run-windows-tests.sh build/windows

# Every fuzzer (clang + libFuzzer, ASan + UBSan) from its seed corpus: briefly in `make test`,
# FUZZ_SECONDS each (default 300) in `make fuzz`. A crash fails the command.
FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 5

build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

test-fuzz: build-fuzz
	@scripts/run-fuzzers.sh build/fuzz $(FUZZ_TEST_SECONDS)

fuzz: build-fuzz
	@scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

# Start-up time and memory of an optimised build beside a bare WebKitGTK window and Chromium, the
# idle processor time of the app (plan lit, unlit, hidden, covered) beside the bare window over
# IDLE_ROUNDS rounds, then the realtime frame reader, the notification latency, the game-activity
# scan and a soak run of SOAK_SECONDS (20 minutes by default).
SOAK_SECONDS ?= 1200
IDLE_ROUNDS ?= 3
bench:
	@scripts/install-deps.sh --bench
	@$(call configure,bench)
	@scripts/bench-startup.sh build/bench
	@cmake --build --preset bench --target idle_bench read_frame_bench notify_latency_bench activity_bench soak_bench
	@build/bench/bench/idle_bench $(IDLE_ROUNDS)
	@build/bench/bench/read_frame_bench
	@build/bench/bench/notify_latency_bench 1000
	@build/bench/bench/activity_bench
	@build/bench/bench/soak_bench $(SOAK_SECONDS)

# The Debian package and the per-user archive, from a release build, in build/release/.
# Sign them with scripts/sign-release.sh.
package: deps
	@$(call configure,release,-DCMAKE_INSTALL_PREFIX=/usr)
	@cmake --build --preset release
	@cd build/release && cpack
	@scripts/check-package.sh build/release

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build
