#!/usr/bin/env bash
# Load benchmark of the local bridge beside nginx, both on loopback with one
# request per connection: GET /status and POST /run-op (no-op executor) at 1,
# 16 and 64 connections. nginx serves answers of the same sizes with
# `return 200`, keep-alive off. Bounded: each run lasts at most the given
# seconds and $MAX_REQUESTS requests; $ROUNDS alternating runs per figure.
#   scripts/bench-bridge.sh [seconds per run]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
per_run=${1:-3}
rounds=${ROUNDS:-3}
max_requests=${MAX_REQUESTS:-2000000}
build="$root/build/native"

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y --no-install-recommends nginx-light >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake --build "$build" -j "${JOBS:-3}" --target bridge_bench_server http_load >/dev/null

work=$(mktemp -d)
cleanup() {
  [ -n "${bridge_pid:-}" ] && kill "$bridge_pid" 2>/dev/null || true
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
bridge_port=$(free_port)
nginx_port=$(free_port)

KX_LOCAL_BRIDGE_BIND="127.0.0.1:$bridge_port" KX_DESKTOP_AGENT_TOKEN="$token" NO_COLOR=1 \
  "$build/bench/bridge_bench_server" 600 >"$work/bridge.log" 2>&1 &
bridge_pid=$!

run_op_body="{\"token\":\"$token\",\"op\":\"list_windows\"}"
printf 'GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >"$work/status.req"
printf 'POST /run-op HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
  "${#run_op_body}" "$run_op_body" >"$work/run-op.req"

# The bridge's own answers give nginx's bodies their sizes.
for i in $(seq 1 100); do
  grep -q "local desktop-agent bridge on" "$work/bridge.log" 2>/dev/null && break
  sleep 0.1
done
body_of() { python3 - "$bridge_port" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(open(sys.argv[2], "rb").read())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
sys.stdout.write(data.split(b"\r\n\r\n", 1)[1].decode())
PY
}
status_body=$(body_of "$work/status.req")
run_op_answer=$(body_of "$work/run-op.req")

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    location = /status { return 200 '$status_body'; }
    location = /run-op { return 200 '$run_op_answer'; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 1

echo "answer sizes: /status ${#status_body} bytes, /run-op ${#run_op_answer} bytes (bridge and nginx alike)"
echo "each figure: the median of $rounds alternating runs of ${per_run}s"
printf '%-8s %-8s %-6s %12s %10s %10s\n' server path conns req/s p99_us failures
declare -A rps
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for path in status run-op; do
  for conns in 1 16 64; do
    declare -A runs=() p99s=() fails=()
    for round in $(seq 1 "$rounds"); do
      for server in bridge nginx; do
        port=$bridge_port; [ "$server" = nginx ] && port=$nginx_port
        line=$("$build/bench/http_load" "$port" "$conns" "$per_run" "$max_requests" "$work/$path.req")
        runs[$server]+="$(sed -E 's/.*rps=([0-9]+).*/\1/' <<<"$line") "
        p99s[$server]+="$(sed -E 's/.*p99_us=([0-9]+).*/\1/' <<<"$line") "
        fails[$server]=$(( ${fails[$server]:-0} + $(sed -E 's/.*failures=([0-9]+).*/\1/' <<<"$line") ))
      done
    done
    for server in bridge nginx; do
      r=$(median <<<"${runs[$server]}")
      p=$(median <<<"${p99s[$server]}")
      rps[$server-$path-$conns]=$r
      printf '%-8s %-8s %-6s %12s %10s %10s\n' "$server" "/$path" "$conns" "$r" "$p" "${fails[$server]}"
    done
  done
done
for path in status run-op; do
  python3 -c "print('ratio bridge/nginx at 64 connections, /$path: %.2f' % (${rps[bridge-$path-64]} / max(1, ${rps[nginx-$path-64]})))"
done
