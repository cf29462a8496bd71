#!/usr/bin/env bash
# zov_test_service_test.sh SERVICE_PROGRAM: the launcher starts nginx over HTTP and HTTPS and tinyproxy
# for a script, reports their addresses, serves through them, and leaves nothing running once stopped.
set -euo pipefail
service=$1
work=$(mktemp -d /tmp/zov-service-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the launcher with the given arguments; its key=value lines land in $work/$1.info.
start() {
  local name=$1
  shift
  "$service" "$@" --lifetime 120 >"$work/$name.info" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 300); do
    grep -qx ready "$work/$name.info" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not start:" >&2
  cat "$work/$name.err" >&2
  return 1
}
value() { sed -n "s/^$2=//p" "$work/$1.info"; }

mkdir "$work/root"
echo "served to a script" >"$work/root/file.txt"
start nginx nginx --root "$work/root" --https
ZOV_TEST_SERVICE_PASSWORD=script-secret start proxy tinyproxy --user scripter

plain=$(curl -sS --noproxy '*' "$(value nginx http_url)/file.txt")
tls=$(curl -sS --noproxy '*' --cacert "$(value nginx ca_file)" "$(value nginx https_url)/file.txt")
proxied=$(curl -sS -x "$(value proxy proxy_url)" -U scripter:script-secret "$(value nginx http_url)/file.txt")
refused=$(curl -sS -o /dev/null -w '%{http_code}' -x "$(value proxy proxy_url)" "$(value nginx http_url)/file.txt")
[[ $plain == "served to a script" && $tls == "served to a script" && $proxied == "served to a script" ]] ||
  { echo "unexpected bodies: '$plain' '$tls' '$proxied'" >&2; exit 1; }
[[ $refused == 407 ]] || { echo "proxy without credentials answered $refused" >&2; exit 1; }

nginx_group=$(value nginx pid)
kill "${pids[0]}"
wait "${pids[0]}" || { echo "launcher exited with $?" >&2; exit 1; }
if kill -0 -- "-$nginx_group" 2>/dev/null; then echo "nginx still running after stop" >&2; exit 1; fi
[[ ! -e $(value nginx ca_file) ]] || { echo "certificates left behind" >&2; exit 1; }
echo "ok"
