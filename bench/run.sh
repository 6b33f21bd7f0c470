#!/usr/bin/env bash
# Runs every benchmark of booklist and prints one summary table:
#
#   bash bench/run.sh [--rounds N] [--far-rounds N] [--memory-rounds N] [--only PART]... [--no-build]
#
# Builds booklist (Release) for a site root on a free loopback port and the
# extraction benchmark in build-bench, runs regexp_bench, then
# bench/crawl_bench.py (nginx, curl, the delay relay, /usr/bin/time; the
# dialogue against curl, and the command line's -j 1 against -j 8 and
# curl --parallel; -j 16 against a hostile site; --db against no store, and
# a --new update against a full harvest), and exits 1 when any budget is
# missed. --only runs only that part of crawl_bench.py (near, memory, far,
# parallel, far-parallel, hostile, store) and no extraction benchmark, for
# iterating; the report then misses the rest. The JSON figures stay in
# build-bench/results. See bench/README.md.
set -euo pipefail
export PYTHONDONTWRITEBYTECODE=1

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
py=/usr/bin/python3
[ -x "$py" ] || py=python3
rounds=11
far_rounds=5
memory_rounds=3
only=()
build_it=1
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --far-rounds) far_rounds=$2; shift 2 ;;
    --memory-rounds) memory_rounds=$2; shift 2 ;;
    --only) only+=(--only "$2"); shift 2 ;;
    --no-build) build_it=; shift ;;
    *) echo "usage: bash bench/run.sh [--rounds N] [--far-rounds N] [--memory-rounds N] [--only PART]... [--no-build]" >&2; exit 64 ;;
  esac
done

for tool in nginx curl openssl /usr/bin/time cmake; do
  command -v "$tool" >/dev/null || [ -x /usr/sbin/$tool ] ||
    { echo "bench: $tool is missing" >&2; exit 1; }
done

# With the bench hook in the top CMakeLists the whole project is configured
# with BOOKLIST_BENCH=ON; without it bench/ is configured on its own and
# pulls the project in.
if grep -Eq '^[[:space:]]*add_subdirectory\(bench\)' "$root/CMakeLists.txt"; then
  build=$root/build-bench
  source_dir=$root
  booklist=$build/booklist
  regexp_bench=$build/bench/regexp_bench
else
  build=$root/build-bench-standalone
  source_dir=$root/bench
  booklist=$build/booklist/booklist
  regexp_bench=$build/regexp_bench
fi
results=$build/results

# The site root's port is fixed at build time: keep the last build's port
# while it is free, so that a second run builds nothing new.
port=$("$py" - "$build/CMakeCache.txt" <<'PY'
import re, socket, sys
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False
try:
    m = re.search(r"^SITE_ROOT:STRING=https://127\.0\.0\.1:(\d+)$", open(sys.argv[1]).read(), re.M)
except OSError:
    m = None
if m and free(int(m.group(1))):
    print(m.group(1))
else:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])
PY
)
site_root=https://127.0.0.1:$port

if [ -n "$build_it" ]; then
  echo "==> building booklist and regexp_bench for $site_root in ${build#"$root"/}" >&2
  mkdir -p "$build"
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKLIST_BENCH=ON \
    -DBOOKLIST_TESTS=OFF -DSITE_ROOT="$site_root" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build" --target booklist regexp_bench -j 2 >&2
else
  site_root=$(sed -n 's/^SITE_ROOT:STRING=//p' "$build/CMakeCache.txt")
fi
mkdir -p "$results"
rm -f "$results/regexp.json" "$results/crawl.json"

if [ ${#only[@]} -eq 0 ]; then
  echo "==> extraction: regexp_bench" >&2
  timeout 900 "$regexp_bench" --benchmark_out="$results/regexp.json" \
    --benchmark_out_format=json >&2 || echo "bench: regexp_bench failed" >&2
fi

echo "==> crawls and memory: crawl_bench.py" >&2
timeout 1800 "$py" "$root/bench/crawl_bench.py" --booklist "$booklist" --site-root "$site_root" \
  --rounds "$rounds" --far-rounds "$far_rounds" --memory-rounds "$memory_rounds" "${only[@]}" \
  --out "$results/crawl.json" ||
  echo "bench: crawl_bench.py failed" >&2

echo >&2
"$py" "$root/bench/report.py" --regexp "$results/regexp.json" --crawl "$results/crawl.json"
