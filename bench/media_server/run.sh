#!/usr/bin/env bash
# The take media server against nginx, both on loopback serving the same file from the page cache:
#   1. whole-file throughput with curl,
#   2. 200 random 1 MiB ranges fetched one after another by one curl process,
#   3. wrk with 50 connections for 10 s, each request a random 1 MiB Range.
# Prints each figure, the ratio server/nginx and the server's peak resident memory. Then the latency of a
# ranged request alone and beside 1,000 idle and 1,000 trickling connections (kestrova-media-flood).
#   SIZE_MIB    size of the served file (default 1024)
#   BUILD_DIR   release build folder (default build/release; the server program is built there if missing)
#   WRK_SECONDS length of each wrk run (default 10)
# Needs curl, nginx, wrk and python3; run as root (nginx is started with a private configuration).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
size_mib=${SIZE_MIB:-1024}
build=${BUILD_DIR:-$root/build/release}
wrk_seconds=${WRK_SECONDS:-10}
serve=$build/bench/media_server/kestrova-media-serve
flood=$build/bench/media_server/kestrova-media-flood

for tool in curl nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "run.sh needs $tool (scripts/deps installs it)" >&2; exit 1; }
done
if [ ! -x "$serve" ] || [ ! -x "$flood" ]; then
  if [ "$build" = "$root/build/release" ]; then
    cmake --preset release >/dev/null
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target kestrova-media-serve kestrova-media-flood >/dev/null
fi

work=$(mktemp -d /tmp/kestrova-media-bench-XXXXXX)
serve_pid=""
nginx_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/lib" "$work/nginx-temp"
file=$work/lib/bench.mp4
size=$((size_mib * 1024 * 1024))
chunk=$((1024 * 1024))
echo "making a ${size_mib} MiB file in $work"
dd if=/dev/urandom of="$file" bs=1M count="$size_mib" status=none
cat "$file" >/dev/null  # into the page cache for both servers

# The take media server.
"$serve" "$file" >"$work/serve.out" &
serve_pid=$!
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.05; done
ours=$(head -n 1 "$work/serve.out")
[[ "$ours" == http://* ]] || { echo "the media server did not start" >&2; exit 1; }

# nginx with a configuration of its own on a free port.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<EOF
user root;
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type video/mp4;
  client_body_temp_path $work/nginx-temp/body;
  proxy_temp_path $work/nginx-temp/proxy;
  fastcgi_temp_path $work/nginx-temp/fastcgi;
  uwsgi_temp_path $work/nginx-temp/uwsgi;
  scgi_temp_path $work/nginx-temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/lib;
  }
}
EOF
nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx-start.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break; sleep 0.05; done
theirs="http://127.0.0.1:$port/bench.mp4"
curl -sf -o /dev/null -r 0-0 "$theirs" || { echo "nginx did not start:" >&2; cat "$work/nginx-start.log" "$work/nginx-error.log" >&2; exit 1; }

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
best() { printf '%s\n' "$@" | sort -g | tail -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Each measure alternates between the two servers for several rounds, so that both meet the same machine.

# 1. Whole file: MiB/s.
whole() { curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{printf "%.0f", $1 / 1048576}'; }
ours_whole=() theirs_whole=()
for _ in 1 2 3 4 5; do
  ours_whole+=("$(whole "$ours")")
  theirs_whole+=("$(whole "$theirs")")
done

# 2. The same 200 random ranges through one curl process: requests/s. nginx keeps its connection
# open; the server answers one request per connection, as its players expect.
python3 - "$size" "$chunk" >"$work/ranges" <<'EOF'
import random, sys
size, chunk = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(42)
for _ in range(200):
    start = rng.randrange(0, size - chunk + 1)
    print(start, start + chunk - 1)
EOF
ranges() {
  local config=$work/ranges.curl first=1
  : >"$config"
  while read -r a b; do
    [ "$first" = 1 ] || echo next >>"$config"
    first=0
    printf 'url = "%s"\nrange = "%s-%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code} %%{size_download}\\n"\n' \
      "$1" "$a" "$b" >>"$config"
    [ "${2:-0}" = 0 ] || echo 'header = "Connection: close"' >>"$config"
  done <"$work/ranges"
  local began ended bad
  began=$(date +%s.%N)
  curl -s -K "$config" >"$work/ranges.out"
  ended=$(date +%s.%N)
  bad=$(grep -cv "^206 $chunk\$" "$work/ranges.out" || true)
  [ "$bad" = 0 ] || { echo "$bad range answers were wrong for $1" >&2; exit 1; }
  python3 -c "print(f'{200 / ($ended - $began):.0f}')"
}
ours_ranges=() theirs_ranges=() theirs_ranges_close=()
for _ in 1 2 3 4 5; do
  ours_ranges+=("$(ranges "$ours")")
  theirs_ranges+=("$(ranges "$theirs")")
  theirs_ranges_close+=("$(ranges "$theirs" 1)")
done

# 3. wrk, 50 connections, random 1 MiB ranges: requests/s.
cat >"$work/range.lua" <<'EOF'
local size = tonumber(os.getenv("BENCH_SIZE"))
local chunk = tonumber(os.getenv("BENCH_CHUNK"))
local close = os.getenv("BENCH_CLOSE") == "1"
request = function()
  local start = math.random(0, size - chunk)
  local headers = { ["Range"] = "bytes=" .. start .. "-" .. (start + chunk - 1) }
  if close then headers["Connection"] = "close" end
  return wrk.format(nil, nil, headers)
end
EOF
wrk_run() {
  BENCH_SIZE=$size BENCH_CHUNK=$chunk BENCH_CLOSE=${2:-0} \
    wrk -t 4 -c 50 -d "${wrk_seconds}s" -s "$work/range.lua" "$1" >"$work/wrk.out"
  if grep -q "Non-2xx\|Socket errors" "$work/wrk.out"; then grep "Non-2xx\|Socket errors" "$work/wrk.out" >&2; fi
  awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk.out"
}
ours_wrk=() theirs_wrk=() theirs_wrk_close=()
for _ in 1 2; do
  ours_wrk+=("$(wrk_run "$ours")")
  theirs_wrk+=("$(wrk_run "$theirs")")
  theirs_wrk_close+=("$(wrk_run "$theirs" 1)")
done

kill -TERM "$serve_pid"
wait "$serve_pid" || true
serve_pid=""
peak=$(awk '/peak_rss_kib/ {print $2}' "$work/serve.out")

ow=$(median "${ours_whole[@]}") tw=$(median "${theirs_whole[@]}")
orr=$(median "${ours_ranges[@]}") trr=$(median "${theirs_ranges[@]}") trc=$(median "${theirs_ranges_close[@]}")
ok=$(best "${ours_wrk[@]}") tk=$(best "${theirs_wrk[@]}") tc=$(best "${theirs_wrk_close[@]}")
row() { printf '%-54s %10s %10s %7s\n' "$@"; }
echo
row "measure (${size_mib} MiB file, loopback)" server nginx ratio
row "whole file, curl, MiB/s (median of 5)" "$ow" "$tw" "$(ratio "$ow" "$tw")"
row "200 random 1 MiB ranges, curl, req/s (median of 5)" "$orr" "$trr" "$(ratio "$orr" "$trr")"
row "  the same with nginx closing each connection too" "$orr" "$trc" "$(ratio "$orr" "$trc")"
row "wrk -c 50, random 1 MiB ranges, req/s (best of 2)" "$ok" "$tk" "$(ratio "$ok" "$tk")"
row "  the same with nginx closing each connection too" "$ok" "$tc" "$(ratio "$ok" "$tc")"
echo "rounds (server / nginx): whole ${ours_whole[*]} / ${theirs_whole[*]};" \
  "ranges ${ours_ranges[*]} / ${theirs_ranges[*]} / ${theirs_ranges_close[*]}; wrk ${ours_wrk[*]} / ${theirs_wrk[*]} / ${theirs_wrk_close[*]}"
echo "server peak resident memory: $peak KiB"
echo
"$flood"
