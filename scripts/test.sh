#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests and
# the black-box tests of the binary, a format check, the fuzz targets' smoke
# runs, and the whole suite again under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== format check"
clang-format --dry-run --Werror src/main.cc src/*/*.h src/*/*.cc tests/*.cc $(ls fuzz/*.cc bench/*.cc 2>/dev/null)

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build -j"$jobs"
# The demo's release build, which the package test shares: configured here
# with warnings as errors, so that whichever of the two builds it first, the
# other finds it done.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBOOKLIST_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
(cd build && ctest -j"$jobs" --timeout 900)

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz smoke runs"
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBOOKLIST_FUZZ=ON -DBOOKLIST_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j"$jobs" \
    --target page_number_fuzzer regexp_data_fuzzer gzip_fuzzer location_fuzzer \
    robots_fuzzer
  bash fuzz/smoke.sh build-fuzz
fi

echo "== sanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The demo and packaging tests build their own release binary; the rest run
# against the sanitized one.
(cd build-asan && ctest -j"$jobs" --timeout 900 -LE release-only)
