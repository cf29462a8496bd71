#!/usr/bin/env bash
# Prepares what the tests need of the machine itself (as root, idempotent): an unprivileged test user.
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "setup-test-env: run as root" >&2; exit 1; }
if ! id zovtest >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash zovtest
fi
# The account must reach the build tree and the system's programs. A root folder closed to other users
# (as in some container images made from a private temporary folder) would stop every test that runs a
# program as zovtest; a Debian system has it open (0755).
if [[ $(( $(stat -c '%a' / | sed 's/^/8#/') & 8#005 )) -ne 8#005 ]]; then
  echo "setup-test-env: opening / to other users (0755) so that zovtest can run programs" >&2
  chmod 0755 /
fi
