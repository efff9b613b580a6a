#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds,
# as many at once as there are processors. Each keeps its corpus in
# build/fuzz/corpus/<target>; the run fails when any target finds a crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
jobs=${JOBS:-$(nproc)}
"$root/scripts/build.sh" fuzz --target fuzzers

run_one() {
  local fuzzer=$1 seconds=$2 root=$3
  local name corpus seeds log
  name=$(basename "$fuzzer")
  corpus="$root/build/fuzz/corpus/$name"
  log="$root/build/fuzz/$name.log"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  local extra=()
  [ -d "$seeds" ] && extra+=("$seeds")
  local status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${extra[@]}" >"$log" 2>&1 || status=$?
  { echo "fuzzed $name for ${seconds}s (exit $status)"; tail -n 12 "$log"; } | flock "$root/build/fuzz" cat
  return "$status"
}
export -f run_one

fuzzers=()
for fuzzer in "$root"/build/fuzz/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
done
printf '%s\n' "${fuzzers[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$seconds" "$root"
