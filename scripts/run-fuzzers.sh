#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a set time each, starting from its committed seed corpus.
# Usage: scripts/run-fuzzers.sh <build dir> <seconds per fuzzer>
# What a run finds stays in <build dir>/fuzz-work/<name>/ (grown corpus) and, for a crash, in
# <build dir>/fuzz-artifacts/ (the input, to replay with `<fuzzer> <file>`). A crash fails the run.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-300}
list="$build/fuzz/fuzzers.txt"
[ -f "$list" ] || { echo "no fuzzer list at $list: configure with --preset fuzz" >&2; exit 2; }

failed=()
while read -r name binary seeds; do
  [ -n "$name" ] || continue
  work="$build/fuzz-work/$name"
  artifacts="$build/fuzz-artifacts"
  mkdir -p "$work" "$artifacts"
  log="$work/last-run.log"
  printf '%-24s %4ss ... ' "$name" "$seconds"
  # New inputs go to the working corpus; the seeds are only read.
  if ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 "$binary" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "ok ($runs runs)"
  else
    echo "FAILED"
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "$log" | head -20 >&2 || true
    echo "(full log: $log)" >&2
    failed+=("$name")
  fi
done <"$list"

if ((${#failed[@]})); then
  echo "fuzzers that failed: ${failed[*]}" >&2
  exit 1
fi
