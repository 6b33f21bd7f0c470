#!/usr/bin/env bash
# Runs each fuzz target for a short time, starting from its seed corpus, and
# fails on the first crash, sanitizer report or time-out.
#
#   bash fuzz/smoke.sh [-r] BUILD_DIR [SECONDS_PER_TARGET [TARGETS_AT_ONCE]]
#
# -r: each target runs as many inputs as it runs alone in 20 s on the
# 2-core build machine (the table below), for SECONDS_PER_TARGET at most:
# the same work however busy the machine is with other things meanwhile.
#
# BUILD_DIR is a build configured with -DBOOKLIST_FUZZ=ON and clang. The
# seeds are copied into a temporary directory, so the inputs the fuzzer
# adds and any crash it finds stay out of the source tree; a crashing input
# is copied to BUILD_DIR/fuzz-crashes/ for the report.
set -euo pipefail

by_runs=
if [ "${1:-}" = -r ]; then
  by_runs=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [-r] BUILD_DIR [SECONDS_PER_TARGET [TARGETS_AT_ONCE]]" >&2
  exit 64
fi
build=$(cd "$1" && pwd)
seconds=${2:-20}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
targets=(page_number_fuzzer regexp_data_fuzzer gzip_fuzzer location_fuzzer
         robots_fuzzer)
# Inputs each runs alone in 20 s on the 2-core build machine, from its seeds.
declare -A runs_alone=([page_number_fuzzer]=380000 [regexp_data_fuzzer]=200000
                       [gzip_fuzzer]=150000 [location_fuzzer]=190000
                       [robots_fuzzer]=550000)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs `target` from its seeds; its log and status stay in its directory.
smoke() {
  local target=$1 bin="$build/fuzz/$1"
  local corpus="$work/$1/corpus" artifacts="$work/$1/artifacts/"
  # -timeout: one input taking this long counts as a hang; -rss_limit_mb
  # bounds a decoder that keeps memory it should let go.
  local status=0 runs=()
  [ -z "$by_runs" ] || runs=(-runs="${runs_alone[$target]}")
  "$bin" "${runs[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" \
    >"$work/$target/log" 2>&1 || status=$?
  echo "$status" >"$work/$target/status"
}

for target in "${targets[@]}"; do
  bin="$build/fuzz/$target"
  if [ ! -x "$bin" ]; then
    echo "smoke: $bin is missing; build $build first" >&2
    exit 1
  fi
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target/"* "$work/$target/corpus/"
done

# `jobs` targets at a time, each for the whole of its time.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  smoke "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  echo "== $target, ${by_runs:+${runs_alone[$target]} inputs in }${seconds} s${by_runs:+ at most}"
  if [ "$(cat "$work/$target/status")" != 0 ]; then
    failed=1
    tail -n 60 "$work/$target/log" >&2
    mkdir -p "$build/fuzz-crashes/$target"
    cp "$work/$target/artifacts/"* "$build/fuzz-crashes/$target/" 2>/dev/null || true
    echo "smoke: $target FAILED; inputs kept in $build/fuzz-crashes/$target" >&2
  else
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' \
      "$work/$target/log" || true
  fi
done
exit "$failed"
