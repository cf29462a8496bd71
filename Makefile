# The two commands of the README: `make demo` and `make test`. Both install what they need first.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
# A compiler cache and a faster linker when the machine has them (the install script adds both).
ifneq ($(shell command -v ccache),)
CMAKE_COMMON += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR ?= 1
endif
ifneq ($(shell command -v mold),)
CMAKE_COMMON += -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
endif

.PHONY: all deps test test-plain test-asan test-tsan build-plain build-asan build-tsan demo bench clean

all: build-plain

deps:
	@scripts/install-deps.sh

$(BUILD)/plain/build.ninja:
	cmake -S . -B $(BUILD)/plain $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_WERROR=ON

$(BUILD)/asan/build.ninja:
	cmake -S . -B $(BUILD)/asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DZOV_SANITIZER=address -DZOV_BUILD_SLOW_TESTS=OFF -DZOV_BUILD_BENCHMARKS=OFF

$(BUILD)/tsan/build.ninja:
	cmake -S . -B $(BUILD)/tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DZOV_SANITIZER=thread -DZOV_BUILD_SLOW_TESTS=OFF -DZOV_BUILD_BENCHMARKS=OFF

build-plain: deps $(BUILD)/plain/build.ninja
	cmake --build $(BUILD)/plain -j $(JOBS)
build-asan: deps $(BUILD)/asan/build.ninja
	cmake --build $(BUILD)/asan -j $(JOBS)
build-tsan: deps $(BUILD)/tsan/build.ninja
	cmake --build $(BUILD)/tsan -j $(JOBS)

# Every configuration runs every test it built; a failure in one still lets the others run, and
# `make test` fails at the end when any did.
# Under `make test` every test must run: a missing precondition (an account, root) fails the test instead of
# skipping it, as on CI.
test: export CI := true
test:
	@scripts/install-deps.sh
	@scripts/setup-test-env.sh
	@status=0; \
	for config in plain asan tsan; do \
	  $(MAKE) --no-print-directory test-$$config || status=1; \
	done; \
	exit $$status

test-plain: build-plain
	scripts/run-tests.sh $(BUILD)/plain $(JOBS)
test-asan: build-asan
	scripts/run-tests.sh $(BUILD)/asan $(JOBS)
test-tsan: build-tsan
	scripts/run-tests.sh $(BUILD)/tsan $(JOBS)

# Only what the demo runs (the demo program, the installer, the demo engine and client), not the tests.
demo: deps $(BUILD)/plain/build.ninja
	cmake --build $(BUILD)/plain -j $(JOBS) --target zov_demo
	demo/run-demo.sh $(BUILD)/plain

bench: build-plain
	bench/run-all.sh $(BUILD)/plain

clean:
	rm -rf $(BUILD)
