"""The layers of src/, one table (src/layers.txt) for the build and the
check: scripts/check_layers.py finds every include the table does not
allow, and the tree has none; the build links each folder's library to its
row."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("BOOKLIST_SOURCE_DIR") or
                      pathlib.Path(__file__).resolve().parents[1])
CHECK = SOURCE / "scripts" / "check_layers.py"
TABLE = SOURCE / "src" / "layers.txt"


def rows(text):
    """The table's rows as {name: [allowed names]}."""
    found = {}
    for line in text.splitlines():
        if line.strip() and not line.startswith(("#", "open ")):
            name, _, allowed = line.partition(":")
            found[name] = allowed.split()
    return found


def table_text(table):
    return "".join("%s: %s\n" % (name, " ".join(allowed))
                   for name, allowed in table.items())


def check(root):
    done = subprocess.run([sys.executable, str(CHECK), str(root)],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def test_source_tree_keeps_the_order_of_its_layers():
    assert check(SOURCE) == (0, [])


def test_includes_against_the_order_are_found(tmp_path):
    files = {
        "layers.txt": table_text({
            "base": [], "net": ["base"], "http": ["net", "base"],
            "fetch": ["http", "net", "base"],
            "harvest": ["fetch", "http", "net", "base"],
            "store": ["harvest", "fetch", "http", "net", "base"],
            "cli": ["store", "harvest", "fetch", "http", "net", "base"],
            "dialogue": ["store", "harvest", "fetch", "http", "net", "base"],
            "testing": ["cli", "dialogue", "store", "harvest", "fetch",
                        "http", "net", "base"],
            "main.cc": ["cli", "dialogue"]}),
        "base/a.h": '#include "net/b.h"\n',               # upwards
        "net/b.h": '#include "base/a.h"\n',               # fine
        "cli/c.cc": '#include "dialogue/d.h"\n',          # a peer face
        "dialogue/d.h": '#include "cli/c.h"\n',           # the other way
        "harvest/e_test.cc": '#include "testing/t.h"\n',  # tests may
        "harvest/e.cc": '#include "testing/t.h"\n',       # code may not
        "fetch/f.cc": '#include "f.h"\n#include "build_config.h"\n',
        "extra/g.h": "",
        "main.cc": '#include "cli/c.h"\n#include "dialogue/d.h"\n',
    }
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    status, lines = check(tmp_path)
    assert status == 1
    assert lines == [
        'base/a.h: #include "net/b.h" reaches a higher layer',
        'cli/c.cc: #include "dialogue/d.h" reaches a peer layer',
        'dialogue/d.h: #include "cli/c.h" reaches a peer layer',
        "extra/g.h: folder 'extra' is no layer",
        'fetch/f.cc: #include "f.h" names no layer',
        'harvest/e.cc: #include "testing/t.h" reaches a higher layer',
        # Such includes make loops of units too.
        "include loop: base/a -> net/b -> base/a",
        "include loop: cli/c -> dialogue/d -> cli/c",
    ]


def edges():
    return [(name, other) for name, allowed in rows(TABLE.read_text()).items()
            for other in allowed]


@pytest.fixture(scope="module")
def source_copy(tmp_path_factory):
    root = tmp_path_factory.mktemp("copy")
    shutil.copytree(SOURCE / "src", root / "src")
    return root


@pytest.mark.parametrize("edge", edges(), ids="{0[0]}-{0[1]}".format)
def test_each_row_of_the_table_allows_only_includes_the_code_makes(
        source_copy, edge):
    # Drop one allowed folder from a row: the check now refuses the includes
    # that went there, and only those.
    name, other = edge
    table = rows(TABLE.read_text())
    table[name].remove(other)
    (source_copy / "src" / "layers.txt").write_text(table_text(table))
    try:
        status, lines = check(source_copy)
    finally:
        shutil.copy(TABLE, source_copy / "src" / "layers.txt")
    assert status == 1
    assert lines
    where = name if name.endswith(".cc") else name + "/"
    for line in lines:
        assert line.startswith(where), line
        assert '#include "%s/' % other in line, line


def test_tables_that_loop_or_name_no_row_are_refused(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "layers.txt").write_text(
        "# a comment\nbase:\nnet: base http\nhttp: net\nfetch http\n"
        "store: disk\n")
    status, lines = check(tmp_path)
    assert status == 1
    assert lines == [
        "layers.txt:5: not a row of its own: 'fetch http'",
        "layers.txt: store allows 'disk', which has no row",
        "layers.txt: net reaches itself through the rows",
        "layers.txt: http reaches itself through the rows",
    ]


def test_an_include_below_that_the_row_leaves_out_is_refused(tmp_path):
    files = {
        "layers.txt": "base:\nnet: base\nhttp: net\n",
        "http/a.cc": '#include "net/b.h"\n#include "base/c.h"\n',
    }
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    assert check(tmp_path) == (1, [
        'http/a.cc: #include "base/c.h" reaches base, which layers.txt '
        "does not allow http",
    ])


def test_the_build_links_each_folder_to_its_row(tmp_path):
    # A configure of its own, for the graph of the libraries' links.
    build = tmp_path / "build"
    done = subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(build), "-DBOOKLIST_TESTS=OFF",
         "--graphviz=" + str(build / "links.dot")],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    links = {}
    for a, b in re.findall(r"// booklist_(\w+) -> booklist_(\w+)",
                           (build / "links.dot").read_text()):
        links.setdefault(a, set()).add(b)
    libraries = {name: set(allowed)
                 for name, allowed in rows(TABLE.read_text()).items()
                 if (SOURCE / "src" / name).is_dir() and
                 any(not p.name.endswith("_test.cc")
                     for p in (SOURCE / "src" / name).glob("*.cc"))}
    assert "run" in libraries and "output" in libraries
    assert {name: links.get(name, set()) for name in libraries} == libraries


def test_private_headers_and_loops_of_units_are_refused(tmp_path):
    files = {
        "layers.txt": "base:\nstore: base\nrun: store base\n"
                      "open store: front.h gone.h\n",
        "store/front.h": "",
        "store/inner.h": "",
        "store/inner_test.cc": "",
        # Behind the front door: only the folder and tests may include it.
        "run/a.cc": '#include "store/front.h"\n#include "store/inner.h"\n',
        "run/a_test.cc": '#include "store/inner.h"\n',
        # A header and its source are one unit: a.h -> b.cc -> c.h -> a.cc.
        "base/a.h": "",
        "base/a.cc": '#include "base/b.h"\n',
        "base/b.cc": '#include "base/c.h"\n',
        "base/c.h": '#include "base/a.h"\n',
        "base/d.h": '#include "base/a.h"\n',  # reaches the loop, not in it
    }
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    assert check(tmp_path) == (1, [
        "layers.txt: store opens 'gone.h', which is not there",
        'run/a.cc: #include "store/inner.h" is private to store/',
        "include loop: base/a -> base/b -> base/c -> base/a",
    ])
