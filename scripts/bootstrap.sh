#!/usr/bin/env bash
# Installs the Debian packages that booklist needs. Safe to run again:
# packages already present are skipped.
#
#   bash scripts/bootstrap.sh            everything: building, the tests,
#                                        the demo and the benchmarks
#   bash scripts/bootstrap.sh --build    only configuring, building,
#                                        packaging and running booklist
#   bash scripts/bootstrap.sh --demo     building, and what the demo runs
set -euo pipefail

# Configuring, building and running: the compiler, cmake, the libraries the
# program links, the JSON library of the records, SQLite for the catalogue
# store, libxlsxwriter for the xlsx workbook, the root certificates for
# https sites, and what `cpack -G DEB` runs (dpkg-shlibdeps, file).
build=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libre2-dev zlib1g-dev libssl-dev nlohmann-json3-dev
  libidn2-dev libgumbo-dev libsqlite3-dev libxlsxwriter-dev
  ca-certificates dpkg-dev file
)
# The tests: GoogleTest, pytest with its HTTP/2 server and xdist, the format
# check and the fuzz targets (clang), the certificate and server tools of
# the fixtures, the man page's linters and the package's, the sqlite3
# shell that runs the store's documented queries, systemd-analyze,
# which checks the systemd units, what reads an xlsx workbook back
# (openpyxl, and LibreOffice Calc without its windows, for `soffice
# --convert-to csv`), headless Chromium driven by Selenium, which opens the
# catalogue page (with CJK fonts for its screenshot), feedparser, which
# reads the feed, and strace, which watches the checkpoint's syncs.
tests=(
  libgtest-dev libgmock-dev googletest
  clang clang-format libclang-rt-14-dev
  python3 python3-pytest python3-pytest-xdist python3-h2
  openssl curl nginx-light
  mandoc groff-base lintian bash-completion
  sqlite3 systemd
  python3-openpyxl libreoffice-calc-nogui
  chromium chromium-driver python3-selenium fonts-noto-cjk python3-feedparser
  strace
)
# The interop tests (tests/interop): real web servers and proxies, each run
# by the test as its own child on a loopback port, never as a system
# service. unshare and setpriv come with util-linux.
interop=(
  apache2 caddy lighttpd lighttpd-mod-openssl lighttpd-mod-deflate
  squid-openssl tinyproxy dante-server microsocks
)
# scripts/demo.sh: the catalogue server, its CA, the proxy, and squid's
# port-map helper and the typist, which are Python.
demo=(python3 openssl nginx-light squid-openssl)
# bench/run.sh.
bench=(libbenchmark-dev curl nginx-light openssl time)

case "$*" in
  --build) packages=("${build[@]}") ;;
  --demo) packages=("${build[@]}" "${demo[@]}") ;;
  "") packages=("${build[@]}" "${tests[@]}" "${interop[@]}" "${demo[@]}" "${bench[@]}") ;;
  *)
    echo "usage: bash scripts/bootstrap.sh [--build | --demo]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if [[ " ${missing[*]} " == *" $p "* ]]; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q </dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
