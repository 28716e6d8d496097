#!/usr/bin/env python3
"""The library's includes run only down its layers, and no files include each other in a circle.

The layers, top down: api, container, cipher; below all of them common and formats, which
include nothing of another folder. A file includes its own folder's headers and those of the
layers below it. Usage: include_layers.py SRC_DIR (the library's src/ folder).
"""

import re
import sys
from pathlib import Path

RANKS = {"api": 3, "container": 2, "cipher": 1, "common": 0, "formats": 0}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    src = Path(sys.argv[1]).resolve()
    graph: dict[str, list[str]] = {}
    faults: list[str] = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc") or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        folder = name.split("/")[0]
        if folder not in RANKS:
            faults.append(f"{name}: in a folder of no layer ({folder}/); add it to RANKS")
            continue
        graph[name] = []
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if "/" not in target:
                continue  # the public headers and the generated version header
            graph[name].append(target)
            to = target.split("/")[0]
            if to not in RANKS:
                faults.append(f"{name}: includes {target}, of no layer")
            elif to != folder and RANKS[to] >= RANKS[folder]:
                faults.append(f"{name}: includes {target}, which is not below {folder}/")
    # Circles: a depth-first walk that meets a file still on its own path.
    state: dict[str, int] = {}

    def visit(name: str, trail: list[str]) -> None:
        state[name] = 1
        for target in graph.get(name, []):
            if state.get(target) == 1:
                circle = trail[trail.index(target):] + [target]
                faults.append("circle: " + " -> ".join(circle))
            elif target in graph and target not in state:
                visit(target, trail + [target])
        state[name] = 2

    for name in graph:
        if name not in state:
            visit(name, [name])
    if not graph:
        faults.append(f"no sources under {src}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
