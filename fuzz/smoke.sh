#!/usr/bin/env bash
# Runs each fuzz target for a short time, starting from its seed corpus, and
# fails on the first crash, sanitizer report or time-out.
#
#   bash fuzz/smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# BUILD_DIR is a build configured with -DBOOKLIST_FUZZ=ON and clang. The
# seeds are copied into a temporary directory, so the inputs the fuzzer
# adds and any crash it finds stay out of the source tree; a crashing input
# is copied to BUILD_DIR/fuzz-crashes/ for the report.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS_PER_TARGET]" >&2
  exit 64
fi
build=$(cd "$1" && pwd)
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
targets=(page_number_fuzzer regexp_data_fuzzer gzip_fuzzer location_fuzzer
         robots_fuzzer)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
for target in "${targets[@]}"; do
  bin="$build/fuzz/$target"
  if [ ! -x "$bin" ]; then
    echo "smoke: $bin is missing; build $build first" >&2
    exit 1
  fi
  corpus="$work/$target/corpus"
  artifacts="$work/$target/artifacts/"
  mkdir -p "$corpus" "$artifacts"
  cp "$here/corpus/$target/"* "$corpus/"
  echo "== $target, ${seconds} s"
  # -timeout: one input taking this long counts as a hang; -rss_limit_mb
  # bounds a decoder that keeps memory it should let go.
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" \
      >"$work/$target/log" 2>&1; then
    failed=1
    tail -n 60 "$work/$target/log" >&2
    mkdir -p "$build/fuzz-crashes/$target"
    cp "$artifacts"* "$build/fuzz-crashes/$target/" 2>/dev/null || true
    echo "smoke: $target FAILED; inputs kept in $build/fuzz-crashes/$target" >&2
  else
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' \
      "$work/$target/log" || true
  fi
done
exit "$failed"
