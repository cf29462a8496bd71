#!/usr/bin/env bash
# Prepares what the tests need of the machine itself (as root, idempotent): an unprivileged test user.
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "setup-test-env: run as root" >&2; exit 1; }
if ! id zovtest >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash zovtest
fi
