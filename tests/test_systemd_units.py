"""The systemd service and timer installed beside the documentation: made
for the prefix they are installed under, accepted by systemd-analyze
verify as user units and as system units, and shown as they are in the
README."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("BOOKLIST_SOURCE_DIR") or Path(__file__).resolve().parents[1])
BUILD = Path(os.environ.get("BOOKLIST_BUILD_DIR") or SOURCE / "build")
UNITS = ("booklist.service", "booklist.timer")

pytestmark = pytest.mark.skipif(shutil.which("systemd-analyze") is None,
                                reason="systemd-analyze (package systemd) is not installed")


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The installation of the build under a prefix of its own; returns
    the prefix."""
    prefix = tmp_path_factory.mktemp("prefix")
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return prefix


def examples(prefix):
    return prefix / "share" / "doc" / "booklist" / "examples"


def test_service_runs_the_installed_program(installed):
    service = (examples(installed) / "booklist.service").read_text()
    (exec_start,) = re.findall(r"^ExecStart=(\S+) ", service, re.M)
    assert exec_start == str(installed / "bin" / "booklist")
    assert os.access(exec_start, os.X_OK)
    assert "@" not in service


@pytest.mark.parametrize("scope", ["user", "system"])
def test_units_pass_systemd_analyze_verify(installed, tmp_path, scope):
    # A user manager needs a runtime directory; a private one stands in for
    # the login session's.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    cmd = ["systemd-analyze"] + (["--user"] if scope == "user" else []) + \
        ["verify"] + [str(examples(installed) / unit) for unit in UNITS]
    done = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout + done.stderr) == (0, "")


def test_verify_refuses_a_service_whose_program_is_missing(installed, tmp_path):
    # The check above can fail: a program that is not there is refused.
    service = (examples(installed) / "booklist.service").read_text()
    broken = tmp_path / "booklist.service"
    broken.write_text(service.replace(str(installed / "bin"), str(tmp_path / "none")))
    done = subprocess.run(["systemd-analyze", "verify", str(broken)],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert "is not executable" in done.stderr


def readme_block(name):
    """The README's block under the line that names the file `name`."""
    readme = (SOURCE / "README.md").read_text()
    found = re.search(r"`[^`\n]*/" + re.escape(name) + r"`[^\n]*\n\n```ini\n(.*?)```", readme,
                      re.S)
    assert found, f"the README shows no {name}"
    return found.group(1)


@pytest.mark.parametrize("unit", UNITS)
def test_readme_shows_each_file_as_it_is(installed, unit):
    # Less the comments at its head, and with the program where the Debian
    # package puts it.
    text = (examples(installed) / unit).read_text()
    text = re.sub(r"\A(#[^\n]*\n)+", "", text)
    text = text.replace(str(installed / "bin" / "booklist"), "/usr/bin/booklist")
    assert readme_block(unit) == text
