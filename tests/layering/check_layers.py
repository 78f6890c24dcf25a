#!/usr/bin/env python3
"""Fails when a module's source includes a module above it.

The modules form one direction of use (platform < records < worker <
mailstore < archive < state < ui). The build's link lines already follow it;
this catches an include that reaches up through the shared include root,
which the linker alone would let through while the code is header-only.

Folders inside state/ and ui/ have a direction of their own (STATE_FOLDERS,
the kit, the pages and the shell), and two folders that include each other
fail whatever the tables say: a cycle is named with one include each way.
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

# The folders inside state/ (the stores and what only they use), lowest first:
# a folder may include the folders before it, never one after it. The files
# directly in state/ are the pieces every store shares and the state object
# that owns and wires the stores; they sit beside this order, not in it.
STATE_FOLDERS = [
    "state/join",
    "state/presence",
    "state/destinations",
    "state/scan",
    "state/library",
    "state/runs",
    "state/overview",
]

KNOWN = set(ALLOWED)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def owner(include):
    parts = include.split("/")
    if len(parts) >= 3 and parts[0] == "ui":
        return "ui/" + parts[1]
    if len(parts) >= 2 and parts[0] in KNOWN:
        return parts[0]
    return None


def folder_of(path):
    """The folder whose direction a file or include follows: a module, a
    folder inside state/ (or state/ itself for its own files) or a ui folder."""
    parts = path.split("/")
    if len(parts) >= 3 and parts[0] == "state":
        return "state/" + parts[1]
    return owner(path)


def state_folder_faults(source, include):
    """An include between two folders inside state/ against their order."""
    here, there = folder_of(source), folder_of(include)
    if here == there or here not in STATE_FOLDERS or there not in STATE_FOLDERS:
        return []
    if STATE_FOLDERS.index(there) < STATE_FOLDERS.index(here):
        return []
    return [f"{source} includes {include} ({there} is not below {here})"]


def cycles(edges):
    """The groups of folders that reach one another through includes, each as
    a sorted list, found with Tarjan's strongly connected components."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, {})):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def cycle_faults(edges):
    """One fault per group of folders that include one another, naming an
    include for every step of the loop between them."""
    faults = []
    for group in cycles(edges):
        steps = []
        for here in group:
            for there in group:
                if there != here and there in edges.get(here, {}):
                    steps.append(edges[here][there])
        faults.append(f"{' and '.join(group)} include one another: " + "; ".join(steps))
    return faults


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


def undeclared_state_folders(root):
    state = os.path.join(root, "state")
    if not os.path.isdir(state):
        return []
    return [f"state/{name} has no place in STATE_FOLDERS; add it where its includes point"
            for name in sorted(os.listdir(state))
            if os.path.isdir(os.path.join(state, name)) and "state/" + name not in STATE_FOLDERS]


def main(root):
    add_unlisted_pages(root)
    faults = undeclared_state_folders(root)
    # folder -> folder it includes -> the first such include, for the cycle check
    edges = {}
    for module, allowed in sorted(ALLOWED.items()):
        folder = os.path.join(root, module)
        if not os.path.isdir(folder):
            continue
        for name in sources(folder, module):
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
            source = f"{module}/{name}".replace(os.sep, "/")
            for include in INCLUDE.findall(text):
                target = owner(include)
                if target is not None and target not in allowed:
                    faults.append(f"{module}/{name} includes {include} ({target} is not below {module})")
                faults += state_folder_faults(source, include)
                here, there = folder_of(source), folder_of(include)
                # state/ itself both serves its folders and wires them, so it
                # is left out of the loops.
                if there is not None and there != here and "state" not in (here, there):
                    edges.setdefault(here, {}).setdefault(there, f"{source} includes {include}")
    faults += cycle_faults(edges)
    for fault in faults:
        print(fault)
    checked = sum(1 for module in ALLOWED if os.path.isdir(os.path.join(root, module)))
    print(f"{checked} modules checked, {len(faults)} includes point up or close a loop")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
