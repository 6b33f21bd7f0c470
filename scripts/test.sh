#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the black-box tests of the binary, a format check, the fuzz targets' smoke
# runs, and the whole suite again under AddressSanitizer and UBSan.
#
# The black-box tests spend most of their time waiting on fixture servers
# and the program's own waits, so the stages share the cores instead of
# taking turns: the sanitizer and fuzz builds run at a low priority beside
# the release tests, the fuzz smoke runs beside the sanitizer tests, and
# CTest runs two tests per core.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

jobs=$(nproc)
test_jobs=$((jobs * 2))
# The library's sources compile a folder at a time (the tests' one by one):
# each header is read once a folder rather than once a file.
unity=-DCMAKE_UNITY_BUILD=ON
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Background stages run in process groups of their own (job control), so
# that a failure here stops them with every compiler and fuzzer they run.
set -m
logs=$(mktemp -d)
beside=()
stop_beside() {
  local pid
  for pid in "${beside[@]}"; do
    kill -- -"$pid" 2>/dev/null || true
  done
  rm -rf "$logs"
}
trap stop_beside EXIT

times=()
stage() {
  times+=("$(printf '%5d s  %s' "$SECONDS" "$1")")
  echo "== $1"
}

# Waits for the background stage `pid`, whose output is in `log`; shows the
# output when it failed.
join() {
  local pid=$1 log=$2 name=$3
  if ! wait "$pid"; then
    cat "$log"
    echo "test.sh: $name failed" >&2
    exit 1
  fi
  echo "== $name done"
}

stage "format check"
clang-format --dry-run --Werror src/main.cc src/*/*.h src/*/*.cc tests/*.cc $(ls fuzz/*.cc bench/*.cc 2>/dev/null)

stage "release build"
# The demo's and the package's build (build-release), with the tests: the
# program they install is the one every test runs, built once.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBOOKLIST_TESTS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$unity" >/dev/null
cmake --build build-release -j"$jobs"

stage "release tests, the sanitizer and fuzz builds beside them"
(
  renice -n 15 -p "$BASHPID" >/dev/null
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$unity" >/dev/null
  cmake --build build-asan -j"$jobs"
  if [ -f fuzz/CMakeLists.txt ]; then
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBOOKLIST_FUZZ=ON \
      -DBOOKLIST_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "$unity" >/dev/null
    cmake --build build-fuzz -j"$jobs" \
      --target page_number_fuzzer regexp_data_fuzzer gzip_fuzzer \
      location_fuzzer robots_fuzzer
  fi
) >"$logs/builds" 2>&1 &
beside+=($!)
(cd build-release && ctest -j"$test_jobs" --timeout 900)
join "${beside[-1]}" "$logs/builds" "sanitizer and fuzz builds"

stage "sanitizer tests, the fuzz smoke runs beside them"
if [ -f fuzz/CMakeLists.txt ]; then
  # Beside the tests, two at a time, each target runs as many inputs as it
  # does alone in 20 s, however long that takes (2 minutes at most).
  (
    renice -n 10 -p "$BASHPID" >/dev/null
    bash fuzz/smoke.sh -r build-fuzz 120 2
  ) >"$logs/fuzz" 2>&1 &
  beside+=($!)
fi
# The demo and packaging tests install the release build's program; the
# rest run against the sanitized one.
(cd build-asan && ctest -j"$test_jobs" --timeout 900 -LE release-only)
if [ -f fuzz/CMakeLists.txt ]; then
  join "${beside[-1]}" "$logs/fuzz" "fuzz smoke runs"
  cat "$logs/fuzz"
fi

stage "all passed"
printf '%s\n' "${times[@]}"
