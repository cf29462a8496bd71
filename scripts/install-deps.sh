#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: does nothing when all are present; runs `apt-get update` once otherwise.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache mold
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev locales python3 hyperfine aria2 curl
  gettext
  # libraries
  libxml2-dev libcurl4-openssl-dev libssl-dev libcrypto++-dev libsqlite3-dev libminizip-dev zlib1g-dev
  uuid-dev libsystemd-dev libgtk-3-dev
  # tools the program runs or the tests drive
  7zip openssl nginx-light tinyproxy xorriso mtools zip unzip sudo pkexec xvfb procps psmisc iproute2 util-linux
  passwd ca-certificates file binutils
  # the window tests: a display, clicks and keys, screenshots, fonts for Latin and CJK texts
  xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
# The package starts nginx and tinyproxy as services; tests run their own instances.
for svc in nginx tinyproxy; do
  if command -v service >/dev/null 2>&1; then service "$svc" stop >/dev/null 2>&1 || true; fi
done
