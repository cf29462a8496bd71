#!/usr/bin/env bash
# run-tests.sh BUILD_DIR [JOBS] [extra ctest arguments]: runs every CTest test of one build folder.
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
shift $(( $# > 1 ? 2 : 1 ))

# Tests find the source tree and their build folder through these (CTest also sets the first).
export ZOV_SOURCE_DIR=${ZOV_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
export ZOV_BINARY_DIR=${ZOV_BINARY_DIR:-$(cd "$build" && pwd)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

runner=()
if grep -q 'ZOV_SANITIZER:STRING=thread' "$build/CMakeCache.txt"; then
  # ThreadSanitizer of this compiler cannot map its shadow memory under the widest address-space
  # randomisation of newer kernels; without randomisation it always can.
  runner=(setarch "$(uname -m)" -R)
fi
echo "== tests of $build"
"${runner[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@"
