#!/usr/bin/env bash
# run-demo.sh BUILD_DIR: the demo of `make demo`. Runs the installer, as root and headless, against a
# local package service (nginx over HTTPS on 127.0.0.1, generated from the demo engine and client of
# BUILD_DIR), with every machine-wide folder under BUILD_DIR/demo-run/root, and shows what happened.
# A third run installs in window mode on the display (Xvfb when there is none) and keeps pictures of its
# screens in BUILD_DIR/demo-run/screens. The package service is stopped before the script ends;
# BUILD_DIR/demo-run keeps what was installed.
set -euo pipefail

build=${1:?usage: run-demo.sh BUILD_DIR}
build=$(cd "$build" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "run-demo: the installer's elevated copy installs machine-wide; run as root (sudo make demo)" >&2
  exit 2
fi
for f in demo/zov-demo bootstrapper/ZOV.app/Contents/MacOS/ZOV demo/engine/TavixPIM.dylib demo/client/Nimbrel; do
  [[ -e $build/$f ]] || { echo "run-demo: $build/$f is missing; build first (make build-plain)" >&2; exit 1; }
done

# The demo's window run uses the user's display when there is one, else a private Xvfb.
display=()
if [[ -z ${DISPLAY:-} ]] && command -v xvfb-run >/dev/null; then
  display=("$(dirname "$0")/../ui/gtk/tests/with-xvfb.sh")
fi
exec "${display[@]}" "$build/demo/zov-demo" --bundle "$build/bootstrapper/ZOV.app" --engine "$build/demo/engine/TavixPIM.dylib" \
  --client "$build/demo/client/Nimbrel" --work "$build/demo-run"
