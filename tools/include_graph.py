#!/usr/bin/env python3
"""The include graph of src/mx40c, by layer: every `#include "mx40c/..."` arrow between modules,
those that run up a layer, and the circles. Exit status 1 when an arrow runs up or a circle exists.

    tools/include_graph.py [-v]     -v: every arrow as well

Layers, top to bottom (docs/hacking.md, "Layout"): shell, commands, link, base. A module missing
from LAYERS is reported, so that a new one is placed on purpose."""
import collections
import os
import re
import sys

LAYERS = {
    "shell": "shell cmdproc command_table msgs usage isdoswin",
    "commands": "daccmdc bufcmdc filecmdc syscmdc handler_kit param_split connect",
    "link": "comunic mx40same reply_read lfilec chkfil strcmdc record_reach reply_fields file_probe "
    "cursor progress transfer_form",
    # What every layer reads: the programs' table, the fixed texts, codes and the driver interface,
    # the run mode, the watcher, a pending critical error, what a COM setting names.
    "base": "build texts results serial run_mode run_watch critical_error com_line",
}
RANK = {m: i for i, names in enumerate(LAYERS.values()) for m in names.split()}
INCLUDE = re.compile(r'\s*#include "mx40c/([a-z0-9_]+)\.h"')


def arrows(folder):
    found = set()
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".cpp", ".h")):
            continue
        module = name.rsplit(".", 1)[0]
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for line in f:
                m = INCLUDE.match(line)
                if m and m.group(1) != module:
                    found.add((module, m.group(1), name))
    return found


def circles(graph):
    index, low, stack, on, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "mx40c")
    edges = arrows(root)
    graph = collections.defaultdict(set)
    for a, b, _ in edges:
        graph[a].add(b)
        graph[b]
    bad = False
    unplaced = sorted(m for m in graph if m not in RANK)
    if unplaced:
        print("not in a layer:", " ".join(unplaced))
        bad = True
    for layer, names in LAYERS.items():
        print(f"{layer:9} {names}")
    up = sorted((f, b) for a, b, f in edges if a in RANK and b in RANK and RANK[b] < RANK[a])
    print(f"{len(edges)} arrows, {len(up)} running up")
    for f, b in up:
        print(f"  up: {f} -> {b}.h")
    loops = circles(graph)
    for part in loops:
        print("  circle:", " ".join(part))
    if not loops:
        print("no circle")
    if "-v" in sys.argv:
        for a, b, f in sorted(edges, key=lambda e: (RANK.get(e[0], 9), e[2], e[1])):
            print(f"  {f} -> {b}.h")
    return 1 if up or loops or bad else 0


if __name__ == "__main__":
    sys.exit(main())
