#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
"$root/scripts/build.sh" fuzz --target fuzzers
for fuzzer in "$root"/build/fuzz/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  corpus="$root/build/fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$(basename "$fuzzer")"
  extra=()
  [ -d "$seeds" ] && extra+=("$seeds")
  echo "fuzzing $(basename "$fuzzer") for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${extra[@]}" 2>&1 | tail -n 12
done
