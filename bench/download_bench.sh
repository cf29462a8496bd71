#!/usr/bin/env bash
# download_bench.sh BUILD_DIR [RUNS]: the download engine (through its test driver gde_fetch, 12 threads,
# 2 MiB segments) against aria2c (-x 12 -s 12 -k 2M) and curl (one stream), downloading a 1 GiB file from
# a loopback nginx over HTTP and HTTPS, (i) without a rate limit and (ii) with limit_rate 20m per
# connection. Everything lives in /dev/shm so the disk does not decide. Prints throughput, CPU seconds
# per GiB and peak RSS per tool, and the ratios engine/aria2c and engine/curl. The hash of every
# tool's output is checked after its timed runs. BENCH_SCENARIOS (e.g. "i-http ii-https") picks scenarios and
# BENCH_BYTES the file size.
set -euo pipefail
build=$(realpath "${1:?usage: download_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-3}
fetch="$build/download_engine/gde_fetch"
for tool in "$fetch" nginx aria2c curl hyperfine openssl python3; do
  command -v "$tool" >/dev/null || { echo "download_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/zov-download-bench.XXXXXX)
nginx_pid=""
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p root out logs tmp

echo "== preparing a 1 GiB file in $work"
head -c ${BENCH_BYTES:-1073741824} /dev/urandom > root/file.bin
size=$(stat -c %s root/file.bin)
want=$(sha256sum root/file.bin | cut -d' ' -f1)

# Test CA and a server certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=ZOV bench CA" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile san.ext 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
plain=$(free_port); tls=$(free_port); plain_slow=$(free_port); tls_slow=$(free_port)
server() {  # port, ssl flag, limit
  local ssl="" limit=""
  [[ $2 == 1 ]] && ssl=" ssl"
  [[ -n $3 ]] && limit="limit_rate $3;"
  cat <<CONF
  server {
    listen 127.0.0.1:$1$ssl;
    root $work/root;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    $limit
  }
CONF
}
{
  [[ $(id -u) == 0 ]] && echo "user root;"
  cat <<CONF
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  sendfile on;
  keepalive_timeout 60;
  access_log off;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
CONF
  server "$plain" 0 ""
  server "$tls" 1 ""
  server "$plain_slow" 0 20m
  server "$tls_slow" 1 20m
  echo "}"
} > nginx.conf
nginx -p "$work" -c "$work/nginx.conf" -e "$work/logs/error.log" &
nginx_pid=$!
for port in $plain $tls $plain_slow $tls_slow; do
  for _ in $(seq 100); do (echo > /dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
done

printf 'caFile=%s\n' "$work/ca.pem" > zov.conf
chmod 600 zov.conf
export ZOV_CONFIG=$work/zov.conf

engine_cmd() { echo "$fetch $1 $work/out --name=f --threads=12 --segment=2097152 --adaptive=0 --quiet --no-resume"; }
aria_cmd() { echo "aria2c -q -x 12 -s 12 -k 2M --file-allocation=trunc --allow-overwrite=true --auto-file-renaming=false --ca-certificate=$work/ca.pem -d $work/out -o f $1"; }
curl_cmd() { echo "curl -sS --cacert $work/ca.pem -o $work/out/f $1"; }

peak_rss_kib() {  # the command's peak resident set, in KiB
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1], shell=True, check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}

declare -A mbps cpu rss
measure() {  # scenario label, tool label, command
  local key="$1/$2" json="$work/logs/${1//[^a-z0-9]/_}_$2.json"
  hyperfine -w 1 -r "$runs" --prepare "rm -rf $work/out && mkdir $work/out" --export-json "$json" "$3" >/dev/null
  local got
  got=$(sha256sum "$work/out/f" | cut -d' ' -f1)
  if [[ $got != "$want" ]]; then echo "download_bench: $key produced a wrong file" >&2; exit 1; fi
  read -r mbps[$key] cpu[$key] < <(python3 - "$json" "$size" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
size = int(sys.argv[2])
print(f"{size / r['mean'] / 1e6:.1f} {(r['user'] + r['system']) / (size / 2**30):.2f}")
PY
)
  rm -rf "$work/out" && mkdir "$work/out"
  rss[$key]=$(( $(peak_rss_kib "$3") / 1024 ))
}

for scenario in "i-http:http://127.0.0.1:$plain" "i-https:https://127.0.0.1:$tls" \
                "ii-http:http://127.0.0.1:$plain_slow" "ii-https:https://127.0.0.1:$tls_slow"; do
  label=${scenario%%:*}
  [[ " ${BENCH_SCENARIOS:-i-http i-https ii-http ii-https} " == *" $label "* ]] || continue
  url=${scenario#*:}/file.bin
  echo "== scenario $label ($url)"
  measure "$label" engine "$(engine_cmd "$url")"
  measure "$label" aria2c "$(aria_cmd "$url")"
  measure "$label" curl "$(curl_cmd "$url")"
done

echo
echo "scenario  tool     MB/s     CPU s/GiB  peak RSS MiB"
for label in ${BENCH_SCENARIOS:-i-http i-https ii-http ii-https}; do
  for tool in engine aria2c curl; do
    printf '%-9s %-8s %8s %10s %12s\n' "$label" "$tool" "${mbps[$label/$tool]}" "${cpu[$label/$tool]}" \
      "${rss[$label/$tool]}"
  done
  python3 - "${mbps[$label/engine]}" "${mbps[$label/aria2c]}" "${mbps[$label/curl]}" "$label" <<'PY'
import sys
e, a, c, label = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"{label:<9} ratios   engine/aria2c {e / a:.2f}  engine/curl {e / c:.2f}")
PY
done
