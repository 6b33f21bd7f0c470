#!/usr/bin/env python3
"""Holds every #include of the program's code to src/layers.txt.

    python3 scripts/check_layers.py [SOURCE_DIR]

src/layers.txt has a row per folder of src/ (and one for main.cc): the
folders its code may include beside its own, as "<folder>/<name>.h". The
build links each folder's library to the same row. A unit's test
(*_test.cc) may include src/testing/ too. Prints each include the table
does not allow, each folder without a row and each loop in the table, and
exits 1 when there is any.
"""

import pathlib
import re
import sys

TABLE = "layers.txt"
GENERATED = {"build_config.h"}  # made at configure time, below every layer

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(path):
    """The rows of `path` as {name: [allowed names]}, and what is wrong
    with them."""
    rows, found = {}, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        name, colon, allowed = line.partition(":")
        if not colon or not re.fullmatch(r"[a-z_.]+", name) or name in rows:
            found.append("%s:%d: not a row of its own: %r" % (TABLE, number,
                                                               line))
            continue
        rows[name] = allowed.split()
    for name, allowed in rows.items():
        for other in allowed:
            if other not in rows:
                found.append("%s: %s allows %r, which has no row" % (
                    TABLE, name, other))
    return rows, found


def reach(rows):
    """{name: every name its row reaches, directly or through others}."""
    reached = {}
    for name in rows:
        seen, todo = set(), list(rows[name])
        while todo:
            other = todo.pop()
            if other in seen or other not in rows:
                continue
            seen.add(other)
            todo.extend(rows[other])
        reached[name] = seen
    return reached


def problems(src):
    table = src / TABLE
    if not table.is_file():
        return ["%s: missing" % TABLE]
    rows, found = read_table(table)
    reached = reach(rows)
    # Rows that reach themselves would make the build's libraries a loop.
    found += ["%s: %s reaches itself through the rows" % (TABLE, name)
              for name in rows if name in reached[name]]
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(src)
        layer = rel.parts[0] if len(rel.parts) > 1 else rel.name
        if layer not in rows:
            found.append("%s: %s %r is no layer" % (
                rel, "folder" if len(rel.parts) > 1 else "file", layer))
            continue
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            if name in GENERATED:
                continue
            parts = name.split("/")
            if len(parts) != 2 or parts[0] not in rows:
                found.append('%s: #include "%s" names no layer' % (rel, name))
                continue
            target = parts[0]
            if target == layer or target in rows[layer]:
                continue
            # Tests beside a unit may use what only tests use.
            if target == "testing" and path.name.endswith("_test.cc"):
                continue
            if layer in reached[target]:
                why = "reaches a higher layer"
            elif target in reached[layer]:
                why = "reaches %s, which %s does not allow %s" % (
                    target, TABLE, layer)
            else:
                why = "reaches a peer layer"
            found.append('%s: #include "%s" %s' % (rel, name, why))
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[1])
    found = problems(root / "src")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
