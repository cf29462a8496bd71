#!/usr/bin/env bash
# Builds the dictionary reader's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) into WORKDIR and runs it for SECONDS from the seed corpus. Exits 0 when clang is missing
# (nothing to run), non-zero when the build fails or the fuzzer finds a crash, leak or time-out.
#   run-fuzzer.sh WORKDIR [SECONDS]
set -euo pipefail
workdir=${1:?usage: run-fuzzer.sh WORKDIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzzer: clang++ not found, skipping"
  exit 0
fi
mkdir -p "$workdir/corpus"
library=()
for source in "$source_root"/localisation/*.cpp; do
  case "$source" in
    *_test.cpp | *_fuzz.cpp | */localisation_logger.cpp | */localised_dictionary.cpp) ;;
    *) library+=("$source") ;;
  esac
done
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -D_GNU_SOURCE -I"$source_root" "$source_root/localisation/dictionary_fuzz.cpp" "${library[@]}" \
  "$here/fuzz_log_stub.cpp" -o "$workdir/dictionary_fuzz"

cd "$workdir"
# Seeds are read from the source tree; new inputs go to the build tree only.
ASAN_OPTIONS=detect_leaks=1 ./dictionary_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 corpus "$source_root/localisation/testdata/fuzz-seeds"
