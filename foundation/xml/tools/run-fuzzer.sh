#!/usr/bin/env bash
# Builds the XML parser's libFuzzer target (the parser and the file layer its save uses) with clang (address and undefined-behaviour sanitizers)
# into WORKDIR and runs it for SECONDS from the seed corpus. Exits 0 when clang is missing (nothing
# to run), non-zero when the build fails or the fuzzer finds a crash, leak or time-out.
#   run-fuzzer.sh WORKDIR [SECONDS]
set -euo pipefail
workdir=${1:?usage: run-fuzzer.sh WORKDIR [SECONDS]}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../../.." && pwd)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "run-fuzzer: clang++ not found, skipping"
  exit 0
fi
mkdir -p "$workdir/corpus"
# shellcheck disable=SC2046
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -D_GNU_SOURCE -I"$source_root" $(pkg-config --cflags libxml-2.0) \
  "$source_root/foundation/xml/xml_parser_fuzz.cpp" "$source_root/foundation/xml/xml_parser.cpp" \
  "$source_root/foundation/files/file_utils.cpp" "$source_root/foundation/files/text_encoding.cpp" \
  "$source_root/foundation/files/trusted_folder.cpp" "$source_root/foundation/folders/path_utils.cpp" \
  "$source_root/platform/unique_dir.cpp" "$here/fuzz_utils_log_stub.cpp" $(pkg-config --libs libxml-2.0) -o "$workdir/xml_parser_fuzz"

cd "$workdir"
# Seeds are read from the source tree; new inputs go to the build tree only.
ASAN_OPTIONS=detect_leaks=1 ./xml_parser_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 corpus "$source_root/foundation/xml/testdata/fuzz-seeds"
