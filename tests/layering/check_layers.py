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
# The kit holds what every page shares (style, widgets, icons, window pieces);
# it sits below the pages and knows none of them.
KIT = "ui/kit"
SHELL = "ui/shell"
# A page may use the kit and the state but no other page: what two pages share
# belongs in the kit. The shell sits on top and assembles the window from them.
PAGES = ["ui/library", "ui/overview", "ui/mainwindow"]
ALLOWED[KIT] = UI_BELOW | {KIT}
for page in PAGES:
    ALLOWED[page] = UI_BELOW | {KIT, page}
ALLOWED[SHELL] = UI_BELOW | {KIT, SHELL} | set(PAGES)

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


def add_unlisted_pages(root):
    """A new folder under ui/ is a page until it is listed otherwise."""
    ui = os.path.join(root, "ui")
    if not os.path.isdir(ui):
        return
    for name in sorted(os.listdir(ui)):
        folder = "ui/" + name
        if os.path.isdir(os.path.join(ui, name)) and folder not in ALLOWED:
            ALLOWED[folder] = UI_BELOW | {KIT, folder}
            KNOWN.add(folder)


def main(root):
    add_unlisted_pages(root)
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
