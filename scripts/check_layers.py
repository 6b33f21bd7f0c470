#!/usr/bin/env python3
"""Holds every #include of the program's code to src/layers.txt.

    python3 scripts/check_layers.py [SOURCE_DIR]

src/layers.txt has a row per folder of src/ (and one for main.cc): the
folders its code may include beside its own, as "<folder>/<name>.h". The
build links each folder's library to the same row. A unit's test
(*_test.cc) may include src/testing/ too. A folder with an "open" row
("open store: catalogue_store.h ...") lets the others include only the
headers it names; the rest are its own, though tests (*_test.cc and
src/testing/) may reach them. A unit (a header and its source) must not
reach itself through the includes of the units it includes.

Prints each include the table does not allow, each folder without a row,
each loop in the table and each loop of units, and exits 1 when there is
any.
"""

import pathlib
import re
import sys

TABLE = "layers.txt"
GENERATED = {"build_config.h"}  # made at configure time, below every layer

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


OPEN = "open "


def read_table(path):
    """The rows of `path` as {name: [allowed names]}, its open rows as
    {folder: {headers}}, and what is wrong with them."""
    rows, opens, found = {}, {}, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith(OPEN):
            name, colon, headers = line[len(OPEN):].partition(":")
            if not colon or not re.fullmatch(r"[a-z_]+", name) or \
                    name in opens:
                found.append("%s:%d: not an open row of its own: %r" % (
                    TABLE, number, line))
                continue
            opens[name] = set(headers.split())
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
    for name in opens:
        if name not in rows:
            found.append("%s: %s is opened, but has no row" % (TABLE, name))
    return rows, opens, found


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
    rows, opens, found = read_table(table)
    for name, headers in sorted(opens.items()):
        for header in sorted(headers):
            if not (src / name / header).is_file():
                found.append("%s: %s opens %r, which is not there" % (
                    TABLE, name, header))
    units = {}  # "folder/stem" -> the units its code includes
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
        is_test = path.name.endswith("_test.cc") or layer == "testing"
        unit = None
        if len(rel.parts) == 2 and not path.name.endswith("_test.cc"):
            unit = units.setdefault("%s/%s" % (layer, path.stem), set())
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            if name in GENERATED:
                continue
            parts = name.split("/")
            if len(parts) != 2 or parts[0] not in rows:
                found.append('%s: #include "%s" names no layer' % (rel, name))
                continue
            target = parts[0]
            if unit is not None:
                unit.add(name.rsplit(".", 1)[0])
            if (target != layer and target in opens and not is_test and
                    parts[1] not in opens[target]):
                found.append('%s: #include "%s" is private to %s/' % (
                    rel, name, target))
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
    found += ["include loop: %s" % " -> ".join(loop)
              for loop in unit_loops(units)]
    return found


def unit_loops(units):
    """Each group of units that reach one another through their includes,
    as a path from its first unit (by name) back to it."""
    loops, done = [], set()
    for start in sorted(units):
        if start in done:
            continue
        # The units `start` reaches, and how: a breadth-first search keeps
        # the shortest way back.
        came_from, todo = {}, [start]
        while todo:
            unit = todo.pop(0)
            for other in sorted(units.get(unit, ())):
                if other == unit or other in came_from:
                    continue
                came_from[other] = unit
                todo.append(other)
        if start not in came_from:
            continue
        path = [start]
        while path[-1] != start or len(path) == 1:
            path.append(came_from[path[-1]])
        path.reverse()
        done.update(path)
        loops.append(path)
    return loops


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[1])
    found = problems(root / "src")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
