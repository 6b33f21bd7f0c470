"""The Debian package and the hardening of every build.

The demo's release build makes the package with cpack under a narrow
umask, as some users have; the package must be clean under lintian's default checks,
name the libraries the program links, hold a program that runs, its man
page, copyright file, changelog and systemd units with the modes Debian
expects, and a
binary built with the stack protector, _FORTIFY_SOURCE, full RELRO and PIE.
"""

import gzip
import json
import os
import re
import shutil
import socket
import subprocess
from pathlib import Path
from types import SimpleNamespace

import pytest

from support.booklist import booklist_bin

SOURCE = Path(os.environ.get("BOOKLIST_SOURCE_DIR") or Path(__file__).resolve().parents[1])

PROMPTS = "起始页(>=1):终止页(>=起始页[适度爬取,太多小心IP被封哦]):".encode()
DONE = "爬取完毕,马上闪开!!!\n".encode()

pytestmark = pytest.mark.skipif(
    any(shutil.which(t) is None for t in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "readelf")),
    reason="needs cpack, dpkg-deb, dpkg-shlibdeps and readelf")


def run(cmd, **kwargs):
    done = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{cmd}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    """The package of a release build, its fields and its unpacked tree.
    The build is the demo's (build-release), made once for both: CTest
    never runs the two tests at once (RESOURCE_LOCK). scripts/test.sh makes
    it with the tests, and runs them there: it is kept as it is."""
    build = SOURCE / "build-release"
    tests = [] if (build / "CMakeCache.txt").exists() else ["-DBOOKLIST_TESTS=OFF"]

    def narrow_umask():
        # Directories made under it are 0700 until the packaging widens them.
        os.umask(0o077)

    for cmd, timeout in (
            # The release build, as the demo and the package make it, is
            # warning-free like the others.
            (["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
              "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"] + tests, 120),
            (["cmake", "--build", str(build), "--target", "booklist", "-j",
              str(os.cpu_count() or 2)], 400)):
        run(cmd, timeout=timeout, preexec_fn=narrow_umask)
    assert (build / "CPackConfig.cmake").exists(), "the build does not include cmake/packaging.cmake"
    for old in build.glob("booklist_*.deb"):
        old.unlink()
    run(["cpack", "-G", "DEB"], cwd=build, timeout=300, preexec_fn=narrow_umask)
    (path,) = build.glob("booklist_*.deb")
    root = tmp_path_factory.mktemp("root")
    run(["dpkg-deb", "-x", str(path), str(root)])
    return SimpleNamespace(path=path, root=root,
                           field=lambda name: run(["dpkg-deb", "-f", str(path), name]).strip())


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not installed")
def test_lintian_finds_nothing(deb):
    # Default checks: every error and warning counts. The package's own
    # override (no ITP bug to close) is its only one.
    cmd = ["lintian"] + (["--allow-root"] if os.geteuid() == 0 else []) + [str(deb.path)]
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout + done.stderr) == (0, "")


def test_files_have_debian_modes_and_owner(deb):
    listing = run(["dpkg-deb", "-c", str(deb.path)])
    entries = dict((line.split()[-1], (line.split()[0], line.split()[1]))
                   for line in listing.splitlines())
    expected = {
        "./usr/bin/booklist": "-rwxr-xr-x",
        "./usr/share/man/man1/booklist.1.gz": "-rw-r--r--",
        "./usr/share/doc/booklist/copyright": "-rw-r--r--",
        "./usr/share/doc/booklist/changelog.Debian.gz": "-rw-r--r--",
        "./usr/share/doc/booklist/examples/booklist.service": "-rw-r--r--",
        "./usr/share/doc/booklist/examples/booklist.timer": "-rw-r--r--",
        "./usr/share/lintian/overrides/booklist": "-rw-r--r--",
        "./usr/share/bash-completion/completions/booklist": "-rw-r--r--",
    }
    files = {name: mode for name, (mode, _) in entries.items() if not name.endswith("/")}
    assert files == expected
    # The packaged service runs the packaged program.
    service = (deb.root / "usr/share/doc/booklist/examples/booklist.service").read_text()
    assert re.findall(r"^ExecStart=(\S+) ", service, re.M) == ["/usr/bin/booklist"]
    for name, (mode, owner) in entries.items():
        assert owner == "root/root", name
        if name.endswith("/"):
            assert mode == "drwxr-xr-x", name


def test_copyright_and_changelog_match_the_licence_and_version(deb):
    doc = deb.root / "usr/share/doc/booklist"
    copyright_text = (doc / "copyright").read_text()
    assert copyright_text.startswith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    # The licence paragraph, unfolded, is LICENSE's notice and permission text.
    licence = (SOURCE / "LICENSE").read_text()
    notice, permission = re.search(r"^Copyright \(c\) (.+)\n\n(Permission .*?)\n*\Z", licence,
                                   re.M | re.S).groups()
    files = re.search(r"^Files: \*\nCopyright: (.+)\nLicense: Expat\n((?: .*\n)+)",
                      copyright_text, re.M)
    assert files, copyright_text
    assert files.group(1) == notice
    unfolded = "\n".join("" if line == " ." else line[1:]
                         for line in files.group(2).splitlines())
    assert unfolded == permission

    # The newest entry is for the version the package carries, which is the
    # project's version and a Debian revision.
    changelog = deb.root.parent / "changelog"
    changelog.write_bytes(gzip.decompress((doc / "changelog.Debian.gz").read_bytes()))
    newest = run(["dpkg-parsechangelog", "-l", str(changelog), "-S", "Version"]).strip()
    assert newest == deb.field("Version")
    project_version = re.search(r"^project\(booklist VERSION (\S+)",
                                (SOURCE / "CMakeLists.txt").read_text(), re.M).group(1)
    assert re.fullmatch(re.escape(project_version) + r"-\d+", newest), newest


def depends_names(depends):
    """Package names of a Depends field: "libc6 (>= 2.34), a | b" -> {libc6, a, b}."""
    return {alt.split("(")[0].strip() for dep in depends.split(",") for alt in dep.split("|")}


def owning_package(library_path):
    """The installed package that ships a library, tried under its resolved
    path too (merged /usr)."""
    for path in (library_path, os.path.realpath(library_path)):
        for candidate in (path, re.sub(r"^/usr/", "/", path), "/usr" + path):
            done = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if done.returncode == 0:
                return done.stdout.split(":")[0]
    return None


def test_deb_names_its_runtime_libraries_and_runs_once_unpacked(deb, tmp_path):
    assert deb.field("Package") == "booklist"
    depends = depends_names(deb.field("Depends"))
    assert {"libcurl4", "libre2-9", "zlib1g", "libssl3"} <= depends, depends

    program = deb.root / "usr" / "bin" / "booklist"
    assert gzip.decompress((deb.root / "usr/share/man/man1/booklist.1.gz").read_bytes()) == \
        (SOURCE / "man" / "booklist.1").read_bytes()

    # Every library the program links directly comes from a package that
    # Depends names, so `dpkg -i` pulls in all of them.
    dynamic = run(["readelf", "-d", str(program)])
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", run(["ldd", str(program)]), re.M))
    assert needed
    for soname in needed:
        assert soname in resolved, f"{soname} does not resolve"
        package = owning_package(resolved[soname])
        assert package in depends, f"{soname} comes from {package}, which Depends lacks"

    # Run it with nothing typed: both entries fail and page 0 is asked for
    # through a proxy port where nothing listens, so it fails at once.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    env = {"PATH": "/usr/bin:/bin", "HTTPS_PROXY": f"http://127.0.0.1:{closed_port}"}
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    done = subprocess.run([str(program)], cwd=run_dir, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, PROMPTS + "检查网络,或者IP被封了...\n".encode() + DONE)
    assert (run_dir / "BookList.txt").read_bytes() == b""


@pytest.mark.parametrize("which", ["packaged", "tested"])
def test_binary_is_hardened(deb, which):
    # The packaged Release binary, stripped, and the one the other tests run.
    program = str(deb.root / "usr/bin/booklist") if which == "packaged" else booklist_bin()
    header = run(["readelf", "-hW", program])
    assert re.search(r"^\s*Type:\s+DYN ", header, re.M), header  # PIE
    assert re.search(r"^\s*GNU_RELRO\s", run(["readelf", "-lW", program]), re.M)
    dynamic = run(["readelf", "-dW", program])
    assert re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic) or \
        re.search(r"\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic), dynamic
    # "12: 0000000000000000 0 FUNC GLOBAL DEFAULT UND __stack_chk_fail@GLIBC_2.4 (3)"
    symbols = set(re.findall(r" UND (__\w+_chk(?:_fail)?)@",
                             run(["readelf", "--dyn-syms", "-W", program])))
    assert "__stack_chk_fail" in symbols, symbols
    # glibc's checked calls stand where the size of the target is known.
    assert symbols - {"__stack_chk_fail"}, symbols


@pytest.mark.parametrize("options, fortified", [
    (["-DCMAKE_BUILD_TYPE=Release"], True),
    (["-DCMAKE_BUILD_TYPE=RelWithDebInfo"], True),
    # -O0: glibc's headers would warn, and warnings are errors in CI.
    (["-DCMAKE_BUILD_TYPE=Debug"], False),
    (["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-g -O2"], True),
    # What a distribution's build passes: its own flags, its own level.
    (["-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_FLAGS=-O2 -D_FORTIFY_SOURCE=3"], False),
    (["-DCMAKE_BUILD_TYPE=None", "-DCMAKE_CXX_FLAGS=-O2"], True),
    # The sanitizers check the calls themselves.
    (["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DSANITIZE=ON"], False),
], ids=["release", "relwithdebinfo", "debug", "debug-O2", "distribution-level", "none-O2",
        "sanitize"])
def test_every_build_type_is_hardened(tmp_path, options, fortified):
    run(["cmake", "-S", str(SOURCE), "-B", str(tmp_path), "-DBOOKLIST_TESTS=OFF"] + options,
        timeout=120)
    (compile_command,) = [c["command"] for c in
                          json.loads((tmp_path / "compile_commands.json").read_text())
                          if c["file"].endswith("/src/main.cc")]
    link_command = (tmp_path / "CMakeFiles/booklist.dir/link.txt").read_text()
    assert "-fstack-protector-strong" in compile_command.split()
    for flag in ("-Wl,-z,relro", "-Wl,-z,now", "-pie"):
        assert flag in link_command.split(), flag
    assert ("-D_FORTIFY_SOURCE=2" in compile_command.split()) == fortified, compile_command
