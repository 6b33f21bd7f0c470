"""scripts/bootstrap.sh installs what is missing of the set asked for.

The script runs with stand-ins for dpkg-query (which says what is
installed), apt-get (which records its arguments and where its standard
input comes from) and sudo, so nothing is installed.
"""

import os
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("BOOKLIST_SOURCE_DIR") or Path(__file__).resolve().parents[1])

BUILD = {"build-essential", "cmake", "pkg-config", "libcurl4-openssl-dev", "libre2-dev",
         "zlib1g-dev", "libssl-dev", "nlohmann-json3-dev", "libidn2-dev", "libgumbo-dev",
         "libxlsxwriter-dev"}
# What the demo runs beside what building needs.
DEMO = {"python3", "openssl", "nginx-light", "squid-openssl"}
# Test, demo and benchmark tools that building for one's own site does
# without.
OTHERS = {"clang", "clang-format", "libclang-rt-14-dev", "libgtest-dev", "googletest",
          "python3-pytest", "python3-h2", "nginx-light", "mandoc", "lintian",
          "libbenchmark-dev", "apache2", "caddy", "lighttpd", "squid-openssl", "tinyproxy",
          "dante-server", "microsocks", "systemd", "python3-openpyxl",
          "libreoffice-calc-nogui"}


def bootstrap(tmp_path, args, installed=False):
    """Runs the script; returns its status, output and apt-get's calls as
    (standard input, arguments) pairs."""
    fake = tmp_path / "bin"
    fake.mkdir()
    log = tmp_path / "apt-get.log"
    scripts = {
        "dpkg-query": "echo 'install ok installed'" if installed else "exit 1",
        "apt-get": f'printf "%s\\t%s\\n" "$(readlink /proc/self/fd/0)" "$*" >> "{log}"',
        "sudo": 'exec "$@"',
    }
    for name, body in scripts.items():
        (fake / name).write_text(f"#!/bin/sh\n{body}\n")
        (fake / name).chmod(0o755)
    done = subprocess.run(["bash", str(SOURCE / "scripts/bootstrap.sh")] + args,
                          env={"PATH": f"{fake}:/usr/bin:/bin"}, stdin=subprocess.PIPE,
                          capture_output=True, text=True, timeout=60)
    calls = [tuple(line.split("\t")) for line in log.read_text().splitlines()] \
        if log.exists() else []
    return done.returncode, done.stdout + done.stderr, calls


def installed_packages(calls):
    """apt-get is updated once, then asked to install; both read nothing."""
    assert [args.split()[0] for _, args in calls] == ["update", "install"], calls
    assert all(stdin == "/dev/null" for stdin, _ in calls), calls
    names = [word for word in calls[1][1].split()[1:] if not word.startswith("-")]
    assert len(names) == len(set(names)), names
    return set(names)


def test_build_set_installs_no_test_demo_or_benchmark_tool(tmp_path):
    status, output, calls = bootstrap(tmp_path, ["--build"])
    assert status == 0, output
    names = installed_packages(calls)
    assert BUILD <= names, BUILD - names
    assert not names & OTHERS, names & OTHERS


# Former bug: the README's main command, the demo, installed the whole test
# set (web servers, proxies, lintian, pytest...) to run a demo that needs a
# compiler, the libraries, nginx and squid.
def test_demo_set_installs_what_the_demo_runs_and_no_test_tool(tmp_path):
    status, output, calls = bootstrap(tmp_path, ["--demo"])
    assert status == 0, output
    names = installed_packages(calls)
    assert BUILD | DEMO <= names, (BUILD | DEMO) - names
    assert not names & (OTHERS - DEMO), names & (OTHERS - DEMO)


def test_no_argument_installs_everything(tmp_path):
    status, output, calls = bootstrap(tmp_path, [])
    assert status == 0, output
    names = installed_packages(calls)
    assert BUILD | OTHERS <= names, (BUILD | OTHERS) - names


@pytest.mark.parametrize("args, installed, status", [
    ([], True, 0),            # nothing missing: apt-get is left alone
    (["--build"], True, 0),
    (["--tests"], False, 2),  # not a set it knows: usage, nothing installed
    (["--build", "x"], False, 2),
])
def test_apt_get_untouched(tmp_path, args, installed, status):
    got, output, calls = bootstrap(tmp_path, args, installed)
    assert (got, calls) == (status, []), output
