"""The order of the layers in src/: scripts/check_layers.py finds every
include that reaches a higher or a peer layer, and the tree has none."""

import os
import pathlib
import subprocess
import sys

SOURCE = pathlib.Path(os.environ.get("BOOKLIST_SOURCE_DIR") or
                      pathlib.Path(__file__).resolve().parents[1])
CHECK = SOURCE / "scripts" / "check_layers.py"


def check(root):
    done = subprocess.run([sys.executable, str(CHECK), str(root)],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def test_source_tree_keeps_the_order_of_its_layers():
    assert check(SOURCE) == (0, [])


def test_includes_against_the_order_are_found(tmp_path):
    files = {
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
    ]
