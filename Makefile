# The two set-up commands of the README, and the few others a developer wants.
# Each target installs what is missing, so it works alone on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)
DEMO_DIR := build/demo

.PHONY: bench demo test packages build build-asan build-tsan build-packager test-dev test-asan test-tsan test-package test-packager install package fuzz clean
PREFIX ?= /usr/local

demo: build
	@mkdir -p $(DEMO_DIR)
	@rm -f "$(DEMO_DIR)/sample (trimmed).mp3"
	./build/tests/make_sample_stream $(DEMO_DIR)/sample.mp3 3000
	./build/cli/palquin-trim --start 100 --end 0x64 $(DEMO_DIR)/sample.mp3
	@ls -l $(DEMO_DIR)
	@echo "Kept $$(( $$(stat -c %s '$(DEMO_DIR)/sample (trimmed).mp3') / 417 )) of 3000 frames:" \
	      "the first 100 go, and the end cut falls on the 101st frame from the end."

test: test-dev test-asan test-tsan test-package test-packager

packages:
	./scripts/install-packages

build: packages
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-asan: packages
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test-dev: build
	ctest --preset dev -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

# A large trim runs on two threads, a long copy reads ahead on another, the window runs the trim
# beside its own thread and palquin-trim draws its progress line from one: the engine's, the file
# services', the window's and the command's own tests again under ThreadSanitizer.
build-tsan: packages
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/platform/platform_tests --gtest_brief=1
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/engine/engine_tests --gtest_brief=1
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/cli/cli_tests --gtest_brief=1 --gtest_filter='RunTrimCommand.*:ProgressLine.*'
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/ThreadSanitizerSuppressions.txt" \
	    ./build-tsan/tests/main_window/main_window_tests --gtest_brief=1
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/ThreadSanitizerSuppressions.txt" \
	    ctest --test-dir build-tsan -R '^SoundServer\.' --output-on-failure

# The build a Debian packager makes: plain CMake, no preset, the build type and prefix that
# dh_auto_configure gives, and Debian's flags (CPPFLAGS joined to CXXFLAGS, as debhelper joins
# them: CMake reads no CPPFLAGS). -O2 and _FORTIFY_SOURCE bring warnings the presets never see.
# CMake takes the flags from the environment at the first configure only, so the cache goes
# each time. Only CMAKE_COMPILE_WARNING_AS_ERROR is ours: a warning stops this run, never a
# packager's.
build-packager: packages
	rm -f build-packager/CMakeCache.txt
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    cmake -S . -B build-packager -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build build-packager -j $(JOBS)

# Every test of the dev tree, on the packager's binaries, as dh_auto_test runs them.
test-packager: build-packager
	cd build-packager && ctest -j $(JOBS) --output-on-failure

install: build
	cmake --install build --prefix $(PREFIX)

package: build
	cd build && cpack -G DEB

test-package: package
	./scripts/check-package build

# Each fuzz target for FUZZ_SECONDS, built by clang into build-fuzz/.
FUZZ_SECONDS ?= 60
fuzz:
	tests/fuzz/run $(FUZZ_SECONDS)

# The trim against cp, dd, ffmpeg and mp3splt (bench/RESULTS.md), the sound view's engine on the
# 1 GiB streams, and the window's memory with those streams' peaks all decoded.
bench: build
	bench/run
	bench/sound-view
	bench/sound-view-window build/main_window/palquin
	bench/sound-view-window build/main_window/palquin bench/corpus/vbr-1g.mp3

clean:
	rm -rf build build-asan build-tsan build-packager build-fuzz build-bench
