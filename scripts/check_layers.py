#!/usr/bin/env python3
"""Checks every #include "..." of the product's libraries and programs
against the link graph CMake builds.

    check_layers.py LAYER_MAP REPOSITORY_ROOT

LAYER_MAP is the gavrix_layers.txt that cmake/GavrixLayers.cmake writes at
configure time (target, type, source dir, sources, linked targets). A file
belongs to the target that compiles it; a header belongs to the target that
compiles the .cpp of the same name, else to the first library declared in its
directory. An include is allowed when it names a file of the including
file's own target or of a target that target links, directly or through
others. Anything else is a layer leak, reported with both files and both
targets, and the script exits with status 1.

Known leaks that cannot be mended yet are listed in layer_exceptions.txt
beside this script, one "including-file included-file" pair a line.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".h", ".cpp", ".inc")


def read_map(path, root):
    targets = {}
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if not line:
            continue
        name, kind, src_dir, sources, links = (line.split("\t") + [""] * 5)[:5]
        files = []
        for s in filter(None, sources.split(";")):
            full = s if os.path.isabs(s) else os.path.join(root, src_dir, s)
            files.append(os.path.relpath(os.path.normpath(full), root))
        targets[name] = {"kind": kind, "dir": src_dir, "files": files,
                         "links": [l for l in links.split(";") if l]}
    return targets


def closure(targets):
    reach = {}

    def visit(name, seen):
        for dep in targets[name]["links"]:
            if dep in targets and dep not in seen:
                seen.add(dep)
                visit(dep, seen)
        return seen

    for name in targets:
        reach[name] = visit(name, {name})
    return reach


def owners(targets):
    by_file = {}
    for name, t in targets.items():
        for f in t["files"]:
            by_file.setdefault(f, name)
    by_dir = {}
    # Libraries first, in declaration order, then programs.
    ordered = [n for n, t in targets.items() if t["kind"] == "STATIC_LIBRARY"] + \
              [n for n, t in targets.items() if t["kind"] != "STATIC_LIBRARY"]
    for name in ordered:
        for f in targets[name]["files"]:
            by_dir.setdefault(os.path.dirname(f), name)
    return by_file, by_dir


def owner_of(path, by_file, by_dir):
    if path in by_file:
        return by_file[path]
    stem, _ = os.path.splitext(path)
    if stem + ".cpp" in by_file:
        return by_file[stem + ".cpp"]
    return by_dir.get(os.path.dirname(path))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_layers.py LAYER_MAP REPOSITORY_ROOT")
    layer_map, root = sys.argv[1], os.path.abspath(sys.argv[2])
    targets = read_map(layer_map, root)
    reach = closure(targets)
    by_file, by_dir = owners(targets)

    here = os.path.dirname(os.path.abspath(__file__))
    allowed = set()
    exceptions_path = os.path.join(here, "layer_exceptions.txt")
    if os.path.exists(exceptions_path):
        for line in open(exceptions_path, encoding="utf-8"):
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                allowed.add((line[0], line[1]))

    files = set()
    for d in by_dir:
        for entry in os.listdir(os.path.join(root, d)):
            if entry.endswith(SOURCE_ENDINGS):
                files.add(os.path.join(d, entry))

    leaks, used = [], set()
    for f in sorted(files):
        mine = owner_of(f, by_file, by_dir)
        if mine is None:
            continue
        for number, line in enumerate(open(os.path.join(root, f), encoding="utf-8", errors="replace"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            included = m.group(1)
            if not os.path.exists(os.path.join(root, included)) and \
               os.path.exists(os.path.join(root, os.path.dirname(f), included)):
                included = os.path.normpath(os.path.join(os.path.dirname(f), included))
            theirs = owner_of(included, by_file, by_dir)
            if theirs is None or theirs in reach[mine]:
                continue
            if (f, included) in allowed:
                used.add((f, included))
                continue
            leaks.append(f"{f}:{number}: includes {included} ({theirs}), which {mine} does not link")

    stale = sorted(allowed - used)
    for f, included in stale:
        leaks.append(f"layer_exceptions.txt: {f} -> {included} is no longer a leak; remove the line")
    for leak in leaks:
        print(leak)
    print(f"{len(files)} files checked, {len(leaks)} problems, {len(used)} known exceptions")
    return 1 if leaks else 0


if __name__ == "__main__":
    sys.exit(main())
