#!/usr/bin/env python3
"""Fails when a module's source includes a module above it.

The modules form one direction of use (platform < records < worker <
mailstore < archive < state < ui). The build's link lines already follow it;
this catches an include that reaches up through the shared include root,
which the linker alone would let through while the code is header-only.
"""
import os
import re
import sys

# module folder -> the folders its sources may include from (itself included)
ALLOWED = {
    "platform": {"platform"},
    "records": {"records", "platform"},
    "worker": {"worker", "records", "platform"},
    "mailstore": {"mailstore", "worker", "records", "platform"},
    "archive": {"archive", "mailstore", "worker", "records", "platform"},
    "state": {"state", "archive", "mailstore", "worker", "records", "platform"},
}
UI_BELOW = {"state", "archive", "mailstore", "worker", "records", "platform"}
UI_ORDER = ["ui/library", "ui/overview", "ui/mainwindow", "ui/shell"]
for index, folder in enumerate(UI_ORDER):
    # A page module may use the shared pieces below it in the list; the shell
    # sits on top and assembles the window from the pages.
    lower = set(UI_ORDER[:index]) if folder in ("ui/mainwindow", "ui/shell") else set()
    ALLOWED[folder] = UI_BELOW | {folder} | lower

KNOWN = set(ALLOWED)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def owner(include):
    parts = include.split("/")
    if len(parts) >= 3 and parts[0] == "ui":
        return "ui/" + parts[1]
    if len(parts) >= 2 and parts[0] in KNOWN:
        return parts[0]
    return None


# Modules whose subfolders belong to them (the state's stores); a subfolder of
# ui/ is a module of its own.
RECURSIVE = {"state"}


def sources(folder, module):
    """The module's .h and .cpp files, relative to its folder."""
    if module not in RECURSIVE:
        return [n for n in sorted(os.listdir(folder)) if n.endswith((".h", ".cpp"))]
    found = []
    for directory, subfolders, names in os.walk(folder):
        subfolders.sort()
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(directory, name), folder))
    return found


def main(root):
    faults = []
    for module, allowed in sorted(ALLOWED.items()):
        folder = os.path.join(root, module)
        if not os.path.isdir(folder):
            continue
        for name in sources(folder, module):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
            for include in INCLUDE.findall(text):
                target = owner(include)
                if target is not None and target not in allowed:
                    faults.append(f"{module}/{name} includes {include} ({target} is not below {module})")
    for fault in faults:
        print(fault)
    checked = sum(1 for module in ALLOWED if os.path.isdir(os.path.join(root, module)))
    print(f"{checked} modules checked, {len(faults)} includes point up")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
