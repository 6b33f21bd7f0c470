#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# benchmarks need. Safe to run again: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev libre2-dev zlib1g-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  python3 python3-pytest python3-h2
  openssl curl nginx-light
  mandoc groff-base time dpkg-dev file
)

# The interop tests (tests/interop) and the demo's proxy: real web servers
# and proxies, each run by the test as its own child on a loopback port,
# never as a system service. unshare and setpriv come with util-linux.
interop_packages=(
  apache2 caddy lighttpd lighttpd-mod-openssl lighttpd-mod-deflate
  squid-openssl tinyproxy dante-server microsocks
)
packages+=("${interop_packages[@]}")

missing=()
for p in "${packages[@]}"; do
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
