#!/usr/bin/env bash
# download_bench.sh BUILD_DIR [RUNS]: the download engine (through its test driver gde_fetch, 12 threads,
# 2 MiB segments) against aria2c (-x 12 -s 12 -k 2M) and curl (one stream), downloading a 1 GiB file from
# a loopback nginx, (i) over HTTP and HTTPS without a rate limit and (ii) over HTTPS with limit_rate 20m
# per connection. Everything lives in /dev/shm so the disk does not decide. Prints throughput, CPU
# seconds per GiB, peak RSS, connections per download (over HTTPS each is one TLS handshake, counted
# by nginx) and the cipher per tool, and the ratios engine/aria2c and engine/curl. The hash of every
# tool's output is checked after its timed runs. BENCH_SCENARIOS (e.g. "i-http ii-https") picks
# scenarios and BENCH_BYTES the file size. There is no capped plain-HTTP scenario: nginx sends the
# start of each response before its limit holds, so 2 MiB ranges over loopback were never capped.
set -euo pipefail
build=$(realpath "${1:?usage: download_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-3}
fetch="$build/download_engine/gde_fetch"
service="$build/testing/zov_test_service"
for tool in "$fetch" "$service" nginx aria2c curl hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "download_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/zov-download-bench.XXXXXX)
service_pids=()
cleanup() {
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${service_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p root out logs

echo "== preparing a 1 GiB file in $work"
head -c ${BENCH_BYTES:-1073741824} /dev/urandom > root/file.bin
size=$(stat -c %s root/file.bin)
want=$(sha256sum root/file.bin | cut -d' ' -f1)

# The project's loopback nginx (HTTP and HTTPS with a test CA of its own); one instance without and one
# with a rate limit per connection. Its key=value lines land in $work/<name>.info.
start_nginx() {  # name, extra arguments
  local name=$1
  shift
  "$service" nginx --root "$work/root" --https --workers 4 --lifetime 7200 "$@" >"$name.info" 2>"$name.err" &
  service_pids+=($!)
  for _ in $(seq 300); do
    grep -qx ready "$name.info" && return 0
    kill -0 "${service_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "download_bench: nginx ($name) did not start" >&2
  cat "$name.err" >&2
  exit 1
}
value() { sed -n "s/^$2=//p" "$work/$1.info"; }
start_nginx fast
start_nginx slow --limit-rate 20m
# Both instances made their own CA; one bundle trusts either.
cat "$(value fast ca_file)" "$(value slow ca_file)" > ca.pem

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

declare -A mbps cpu rss conns cipher
measure() {  # scenario label, tool label, command, nginx instance
  local key="$1/$2" json="$work/logs/${1//[^a-z0-9]/_}_$2.json" log
  log=$(value "$4" connection_log)
  local seen
  seen=$(wc -l <"$log")
  hyperfine -w 1 -r "$runs" --prepare "rm -rf $work/out && mkdir $work/out" --export-json "$json" "$3" >/dev/null
  # New connections (first request on them) per download, the warm-up run included; the cipher most used.
  read -r conns[$key] cipher[$key] < <(tail -n +"$((seen + 1))" "$log" | awk -F'\t' -v n="$((runs + 1))" '
    $3 == 1 { c++ } $5 != "-" { k[$5]++ }
    END { best = "-"; for (x in k) if (k[x] > k[best]) best = x; printf "%.1f %s\n", c / n, best }')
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

scenarios=${BENCH_SCENARIOS:-i-http i-https ii-https}
for scenario in "i-http:fast:$(value fast http_url)" "i-https:fast:$(value fast https_url)" \
                "ii-https:slow:$(value slow https_url)"; do
  label=${scenario%%:*}
  instance=${scenario#*:}
  instance=${instance%%:*}
  [[ " $scenarios " == *" $label "* ]] || continue
  url=${scenario#*:*:}/file.bin
  echo "== scenario $label ($url)"
  measure "$label" engine "$(engine_cmd "$url")" "$instance"
  measure "$label" aria2c "$(aria_cmd "$url")" "$instance"
  measure "$label" curl "$(curl_cmd "$url")" "$instance"
done

echo
echo "scenario  tool     MB/s     CPU s/GiB  peak RSS MiB  conns/download  cipher"
for label in $scenarios; do
  for tool in engine aria2c curl; do
    printf '%-9s %-8s %8s %10s %12s %15s  %s\n' "$label" "$tool" "${mbps[$label/$tool]}" "${cpu[$label/$tool]}" \
      "${rss[$label/$tool]}" "${conns[$label/$tool]}" "${cipher[$label/$tool]}"
  done
  python3 - "${mbps[$label/engine]}" "${mbps[$label/aria2c]}" "${mbps[$label/curl]}" "$label" <<'PY'
import sys
e, a, c, label = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
print(f"{label:<9} ratios   engine/aria2c {e / a:.2f}  engine/curl {e / c:.2f}")
PY
done
