#!/usr/bin/env python3
"""Holds every #include of the program's code to the order of its layers.

    python3 scripts/check_layers.py [SOURCE_DIR]

A file in src/<layer>/ may include headers of its own layer and of the
layers below it, written as "<layer>/<name>.h"; the two faces, cli and
dialogue, never include each other. Tests beside a unit follow the rule of
their layer, and may include src/testing/, which with src/main.cc stands
above all. Prints each
include against the order and exits 1 when there is any.
"""

import pathlib
import re
import sys

# Lowest first; layers of one rank may not include each other.
LAYERS = [["base"], ["net"], ["http"], ["fetch"], ["harvest"], ["store"],
          ["output"], ["run"], ["cli", "dialogue"]]
RANK = {name: rank for rank, names in enumerate(LAYERS) for name in names}
TOP = len(LAYERS)  # src/testing and src/main.cc
GENERATED = {"build_config.h"}  # made at configure time, below every layer

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def problems(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(src)
        layer = rel.parts[0] if len(rel.parts) > 1 else None
        rank = RANK.get(layer, TOP)
        if layer is not None and layer not in RANK and layer != "testing":
            found.append("%s: folder %r is no layer" % (rel, layer))
            continue
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            if name in GENERATED:
                continue
            parts = name.split("/")
            if len(parts) != 2 or parts[0] not in RANK and parts[0] != "testing":
                found.append('%s: #include "%s" names no layer' % (rel, name))
                continue
            target = parts[0]
            if target == layer:
                continue
            target_rank = TOP if target == "testing" else RANK[target]
            # Tests beside a unit may use what only tests use.
            if target == "testing" and path.name.endswith("_test.cc"):
                continue
            if target_rank >= rank and not (layer == "testing" or
                                            layer is None):
                found.append('%s: #include "%s" reaches %s layer' % (
                    rel, name, "a peer" if target_rank == rank else
                    "a higher"))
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
