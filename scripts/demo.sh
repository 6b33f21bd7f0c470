#!/usr/bin/env bash
# The main job out of the box:
#
#   bash scripts/demo.sh [FIRST LAST]      (pages 1 to 3 when not given)
#
# Installs what is missing, builds booklist in Release mode, installs it
# into demo/state/prefix, and runs that installed program against a demo
# catalogue on this machine: nginx serves the generated site over TLS (1.2
# and 1.3) and HTTP/2 on a loopback port, and squid, named in HTTPS_PROXY, is the
# proxy a user would have: its own hosts file maps the site's name to the
# loopback, and it sends the program's CONNECT for the site's port to
# nginx's (demo/squid.conf.in). The program keeps its built-in site root and
# checks the site's certificate against a demo CA made at the first run
# (SSL_CERT_FILE). The page range is typed for it (demo/type_pages.py); the
# dialogue shows as it happens, then BookList.txt.
#
# Everything it makes lives under demo/state (kept out of git); the run's
# console output and BookList.txt stay in demo/state/run. Every process it
# starts is stopped on the way out, also on Ctrl-C. Run as root, it runs
# squid as the proxy user, which refuses to serve as root.
set -euo pipefail

case $# in
  0) first=1 last=3 ;;
  2) first=$1 last=$2 ;;
  *)
    echo "usage: bash scripts/demo.sh [FIRST LAST]" >&2
    exit 64
    ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state=$root/demo/state
build=$root/build-release
prefix=$state/prefix
run=$state/run
py=/usr/bin/python3
[ -x "$py" ] || py=python3

step() { printf '\n==> %s\n' "$*"; }
die() {
  echo "demo: $*" >&2
  exit 1
}

# --- processes ------------------------------------------------------------

pids=()
temp_dirs=()

alive() {
  local stat
  # A child that has ended but not been waited for is a zombie: not alive.
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || break
    sleep 0.1
  done
  if alive "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? pid dir
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do
    stop_pid "$pid"
  done
  for dir in "${temp_dirs[@]}"; do
    rm -rf "$dir"
  done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  "$py" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Waits up to 10 s for 127.0.0.1:$1 to accept connections while process $2
# lives.
wait_for_port() {
  local port=$1 pid=$2 i
  for ((i = 0; i < 100; i++)); do
    alive "$pid" || return 1
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# --- build and install ----------------------------------------------------

# Every process the demo starts carries this mark in its environment, so
# that it can be found and stopped wherever its files live: squid's may be
# under /tmp when the checkout is closed to squid's own user.
export BOOKLIST_DEMO_STATE=$state

# One demo at a time: two would share the build and the state directory.
mkdir -p "$state"
exec 9>"$state/.lock"
flock -w 600 9 || die "another demo run holds $state/.lock"

step "installing missing packages"
bash "$root/scripts/bootstrap.sh" --demo

step "building booklist (Release) in build-release"
# A build made here leaves the tests out (the demo's packages do not
# include GoogleTest); one that scripts/test.sh made keeps them, and its
# program is the one the tests ran.
tests=()
[ -f "$build/CMakeCache.txt" ] || tests=(-DBOOKLIST_TESTS=OFF)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "${tests[@]}"
cmake --build "$build" --target booklist -j "$(nproc)"

step "installing booklist into demo/state/prefix"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix"
booklist=$prefix/bin/booklist
[ -x "$booklist" ] || die "the install put no booklist into $prefix/bin"

# The demo serves whatever site the build was configured for.
site_root=$(sed -n 's/^SITE_ROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
case $site_root in
  https://\[*) die "the demo needs a host name in SITE_ROOT, not an IPv6 address: $site_root" ;;
  https://?*) ;;
  *) die "the demo serves https sites only; SITE_ROOT is '$site_root'" ;;
esac
authority=${site_root#https://}
host=${authority%%:*}
host=${host,,}

# --- the demo site ----------------------------------------------------------

step "generating the demo catalogue for $site_root"
"$py" "$root/demo/generate_site.py" --site-root "$site_root" --out "$state/site"

tls=$state/tls
step "certificate for $host (demo CA: demo/state/tls/ca.pem)"
"$py" "$root/tests/support/pki.py" --ca-name "booklist demo CA" "$tls" site "$host" ||
  die "could not make the site certificate"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || die "nginx is missing (Debian package nginx-light)"
mkdir -p "$state/nginx/tmp"
if [ "$(id -u)" -eq 0 ]; then
  # Workers would otherwise drop to nobody, who may not read the state dir.
  user_directive="user $(id -un) $(id -gn);"
else
  user_directive=""
fi
nginx_started=
for _ in 1 2 3; do
  nginx_port=$(free_port)
  conf=$(<"$root/demo/nginx.conf.in")
  conf=${conf//@USER_DIRECTIVE@/$user_directive}
  conf=${conf//@STATE@/$state}
  conf=${conf//@PORT@/$nginx_port}
  conf=${conf//@HOST@/$host}
  printf '%s\n' "$conf" >"$state/nginx/nginx.conf"
  : >"$state/nginx/error.log"
  : >"$state/nginx/access.log"
  "$nginx" -p "$state/nginx" -c "$state/nginx/nginx.conf" -e "$state/nginx/error.log" \
    </dev/null >"$state/nginx/stderr.log" 2>&1 9>&- &
  nginx_pid=$!
  pids+=("$nginx_pid")
  if wait_for_port "$nginx_port" "$nginx_pid"; then
    nginx_started=1
    break
  fi
  stop_pid "$nginx_pid"
  # Another program may have taken the port between our look and nginx's bind.
  grep -q 'Address already in use' "$state/nginx/error.log" || break
done
if [ -z "$nginx_started" ]; then
  cat "$state/nginx/stderr.log" "$state/nginx/error.log" >&2
  die "nginx did not start"
fi

squid=$(command -v squid || echo /usr/sbin/squid)
[ -x "$squid" ] || die "squid is missing (Debian package squid-openssl)"
squid_dir=$state/squid
squid_as=()
if [ "$(id -u)" -eq 0 ]; then
  # squid will not serve as root; it runs as its own user, who must reach
  # its directory, or else gets one under /tmp.
  squid_as=(setpriv --reuid=proxy --regid=proxy --clear-groups --)
  if ! "${squid_as[@]}" test -x "$state" 2>/dev/null; then
    squid_dir=$(mktemp -d "${TMPDIR:-/tmp}/booklist-demo-squid.XXXXXX")
    chmod 755 "$squid_dir"
    temp_dirs+=("$squid_dir")
  fi
fi
site_port=${authority##*:}
[ "$site_port" != "$authority" ] || site_port=443
squid_started=
for _ in 1 2 3; do
  squid_port=$(free_port)
  rm -rf "$squid_dir"
  mkdir -p "$squid_dir"
  echo "127.0.0.1 $host" >"$squid_dir/hosts"
  echo "$host:$site_port $host:$nginx_port" >"$squid_dir/port-map"
  cp "$root/demo/squid_port_map.py" "$squid_dir/"
  conf=$(<"$root/demo/squid.conf.in")
  conf=${conf//@LISTEN@/http_port 127.0.0.1:$squid_port}
  conf=${conf//@DIR@/$squid_dir}
  conf=${conf//@PORT_MAP@/$squid_dir/port-map}
  printf '%s\n' "$conf" >"$squid_dir/squid.conf"
  [ "${#squid_as[@]}" -eq 0 ] || chown -R proxy:proxy "$squid_dir"
  # The service name keeps squid's shared memory apart from another squid's.
  "${squid_as[@]}" "$squid" -N -n "booklistdemo$squid_port" -f "$squid_dir/squid.conf" \
    </dev/null >"$squid_dir/stderr.log" 2>&1 9>&- &
  squid_pid=$!
  pids+=("$squid_pid")
  if wait_for_port "$squid_port" "$squid_pid"; then
    squid_started=1
    break
  fi
  stop_pid "$squid_pid"
  grep -q 'Address already in use' "$squid_dir/cache.log" 2>/dev/null || break
done
if [ -z "$squid_started" ]; then
  cat "$squid_dir/stderr.log" "$squid_dir/cache.log" >&2 2>/dev/null || true
  die "squid did not start"
fi
echo "nginx serves $host on 127.0.0.1:$nginx_port; squid listens on 127.0.0.1:$squid_port"

# --- the run ----------------------------------------------------------------

rm -rf "$run"
mkdir -p "$run"
step "running $booklist in demo/state/run, pages $first to $last"
echo "HTTPS_PROXY=http://127.0.0.1:$squid_port SSL_CERT_FILE=demo/state/tls/ca.pem"
echo
status=0
(
  cd "$run"
  # Only the demo's proxy and CA: nothing of the caller's proxy settings.
  exec env -u HTTP_PROXY -u http_proxy -u https_proxy -u NO_PROXY -u no_proxy \
    -u ALL_PROXY -u all_proxy -u REQUEST_METHOD -u SSL_CERT_DIR -u CURL_CA_BUNDLE \
    HTTPS_PROXY="http://127.0.0.1:$squid_port" SSL_CERT_FILE="$tls/ca.pem" \
    "$py" "$root/demo/type_pages.py" "$booklist" "$first" "$last" "$run/console.txt" 9>&-
) || status=$?
if [ "$status" -ne 0 ]; then
  die "booklist ended with status $status"
fi

step "BookList.txt (demo/state/run/BookList.txt)"
cat "$run/BookList.txt"
echo
man_pages=("$prefix"/share/man/man1/booklist.1*)
echo "The console output is in demo/state/run/console.txt; the man page: man ${man_pages[0]}"
