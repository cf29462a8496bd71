#!/usr/bin/env bash
# run-all.sh BUILD_DIR: runs every benchmark built in BUILD_DIR and prints its figures.
set -euo pipefail
build=${1:?usage: bench/run-all.sh BUILD_DIR}
bench="$build/bench"
if [[ ! -d $bench ]]; then
  echo "run-all: no benchmarks in $build (configure with ZOV_BUILD_BENCHMARKS=ON and libbenchmark-dev)" >&2
  exit 1
fi
status=0
run() {  # run NAME [ARGS...]: one benchmark, when it was built
  local exe="$bench/$1"
  shift
  if [[ -x $exe ]]; then
    echo "== $(basename "$exe")"
    "$exe" "$@" || status=1
  else
    echo "== $(basename "$exe"): not built" >&2
  fi
}

run log_throughput_bench
run dictionary_bench
run md5_validator_bench --benchmark_min_time=0.5
run tls_setup_bench
if [[ -x $bench/window_roundtrip_bench ]]; then
  # On the user's display when there is one, else on a private Xvfb.
  if [[ -n ${DISPLAY:-} ]]; then
    run window_roundtrip_bench
  else
    echo "== window_roundtrip_bench (Xvfb)"
    "$(dirname "$0")/../ui/gtk/tests/with-xvfb.sh" "$bench/window_roundtrip_bench" || status=1
  fi
fi
run e2e_install_bench --bundle "$build/bootstrapper/ZOV.app" --engine "$build/demo/engine/TavixPIM.dylib" \
  --client "$build/demo/client/Nimbrel"
echo "== download_bench.sh"
"$(dirname "$0")/download_bench.sh" "$build" || status=1

exit $status
