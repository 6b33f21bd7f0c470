#!/usr/bin/env bash
# The main job out of the box:
#
#   bash scripts/demo.sh [FIRST LAST]      (pages 1 to 3 when not given)
#
# Installs what is missing, builds booklist in Release mode, installs it
# into demo/state/prefix, and runs that installed program against a demo
# catalogue on this machine: nginx serves the generated site over TLS 1.2
# and HTTP/2 on a loopback port, and a small CONNECT relay, named in
# HTTPS_PROXY, takes the program's tunnel to the site's host there. The
# program keeps its built-in site root and checks the site's certificate
# against a demo CA made at the first run (SSL_CERT_FILE). The page range is
# typed for it; the dialogue shows as it happens, then BookList.txt.
#
# Everything it makes lives under demo/state (kept out of git); the run's
# console output and BookList.txt stay in demo/state/run. Every process it
# starts is stopped on the way out, also on Ctrl-C.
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
  local status=$? pid
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do
    stop_pid "$pid"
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

# One demo at a time: two would share the build and the state directory.
mkdir -p "$state"
exec 9>"$state/.lock"
flock -w 600 9 || die "another demo run holds $state/.lock"

step "installing missing packages"
bash "$root/scripts/bootstrap.sh"

step "building booklist (Release) in build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKLIST_TESTS=OFF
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
mkdir -p "$tls"
if ! openssl x509 -in "$tls/ca.pem" -noout -checkend 86400 >/dev/null 2>&1; then
  step "making the demo CA (demo/state/tls/ca.pem)"
  cat >"$tls/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
O = booklist demo
CN = booklist demo CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
EOF
  openssl req -x509 -config "$tls/openssl.cnf" -extensions ca -newkey ec \
    -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/ca.key" \
    -out "$tls/ca.pem" -days 3650 2>"$tls/openssl.log" ||
    die "openssl could not make the CA: $(cat "$tls/openssl.log")"
  rm -f "$tls/site.pem"
fi
# The site's certificate names its host; a build for another host gets a new one.
if [ "$(cat "$tls/site.host" 2>/dev/null)" != "$host" ] ||
  ! openssl x509 -in "$tls/site.pem" -noout -checkend 86400 >/dev/null 2>&1; then
  step "making a certificate for $host"
  if [[ $host =~ ^[0-9.]+$ ]]; then san="IP:$host"; else san="DNS:$host"; fi
  printf '%s\n' "basicConstraints = critical,CA:FALSE" \
    "keyUsage = critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage = serverAuth" "subjectAltName = $san" >"$tls/site.ext"
  if ! openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tls/site.key" -out "$tls/site.csr" -subj "/O=booklist demo/CN=$host" \
    2>"$tls/openssl.log" ||
    ! openssl x509 -req -in "$tls/site.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
      -set_serial "0x$(openssl rand -hex 8)" -days 825 -sha256 \
      -extfile "$tls/site.ext" -out "$tls/site.pem" 2>>"$tls/openssl.log"; then
    die "openssl could not make the site certificate: $(cat "$tls/openssl.log")"
  fi
  echo "$host" >"$tls/site.host"
fi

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

rm -f "$state/relay.port"
"$py" "$root/demo/connect_relay.py" --site-host "$host" --upstream-port "$nginx_port" \
  --port 0 --port-file "$state/relay.port" </dev/null >"$state/relay.log" 2>&1 9>&- &
relay_pid=$!
pids+=("$relay_pid")
for ((i = 0; i < 100; i++)); do
  [ -s "$state/relay.port" ] && break
  alive "$relay_pid" || break
  sleep 0.1
done
[ -s "$state/relay.port" ] || {
  cat "$state/relay.log" >&2
  die "the CONNECT relay did not start"
}
relay_port=$(<"$state/relay.port")
echo "nginx serves $host on 127.0.0.1:$nginx_port; the CONNECT relay listens on 127.0.0.1:$relay_port"

# --- the run ----------------------------------------------------------------

# Types the page numbers once their prompts are on the screen, showing them
# after the prompts as a terminal would, and keeps the program's own output
# byte for byte in the console file.
read -r -d '' typist <<'PY' || true
import os, selectors, signal, subprocess, sys, time

binary, first, last, console_path = sys.argv[1:5]
prompts = ["起始页(>=1):".encode(), "终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()]
typed = [first, last]
PROMPT_WAIT = 10
RUN_LIMIT = 90
screen = sys.stdout.buffer

proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
try:
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    tail = b""
    answered = 0
    started = waiting_since = time.monotonic()
    with open(console_path, "wb") as console:
        while True:
            now = time.monotonic()
            if answered < 2 and (tail.endswith(prompts[answered]) or now - waiting_since > PROMPT_WAIT):
                if not tail.endswith(prompts[answered]):
                    print(f"\ndemo: prompt {answered + 1} did not appear within {PROMPT_WAIT} s; typing anyway",
                          file=sys.stderr, flush=True)
                line = (typed[answered] + "\n").encode()
                screen.write(line)
                screen.flush()
                try:
                    proc.stdin.write(line)
                    proc.stdin.flush()
                    if answered == 1:
                        proc.stdin.close()
                except BrokenPipeError:
                    pass
                answered += 1
                waiting_since = now
                continue
            if now - started > RUN_LIMIT:
                proc.kill()
                print(f"\ndemo: booklist still ran after {RUN_LIMIT} s; stopped it", file=sys.stderr)
                proc.wait()
                sys.exit(124)
            if not sel.select(timeout=0.2):
                continue
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            console.write(chunk)
            console.flush()
            screen.write(chunk)
            screen.flush()
            tail = (tail + chunk)[-256:]
    rc = proc.wait(timeout=RUN_LIMIT)
    sys.exit(rc if rc >= 0 else 128 - rc)
except KeyboardInterrupt:
    # booklist got the Ctrl-C too and ends with status 2; then end the way
    # an interrupted program does, so the shell sees it.
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)
PY

rm -rf "$run"
mkdir -p "$run"
step "running $booklist in demo/state/run, pages $first to $last"
echo "HTTPS_PROXY=http://127.0.0.1:$relay_port SSL_CERT_FILE=demo/state/tls/ca.pem"
echo
status=0
(
  cd "$run"
  # Only the demo's proxy and CA: nothing of the caller's proxy settings.
  exec env -u HTTP_PROXY -u http_proxy -u https_proxy -u NO_PROXY -u no_proxy \
    -u ALL_PROXY -u all_proxy -u REQUEST_METHOD -u SSL_CERT_DIR -u CURL_CA_BUNDLE \
    HTTPS_PROXY="http://127.0.0.1:$relay_port" SSL_CERT_FILE="$tls/ca.pem" \
    "$py" -c "$typist" "$booklist" "$first" "$last" "$run/console.txt" 9>&-
) || status=$?
if [ "$status" -ne 0 ]; then
  die "booklist ended with status $status"
fi

step "BookList.txt (demo/state/run/BookList.txt)"
cat "$run/BookList.txt"
echo
man_pages=("$prefix"/share/man/man1/booklist.1*)
echo "The console output is in demo/state/run/console.txt; the man page: man ${man_pages[0]}"
