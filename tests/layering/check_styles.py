#!/usr/bin/env python3
"""Fails when a look is set outside the kit.

Style sheets and font sizes live in ui/kit/ (the shared style sheet, its
roles and the kit's components). A page that sets its own style sheet
or font size drifts from the rest of the window and escapes a change of the
type scale; it calls a kit look instead.
"""
import os
import re
import sys

FOLDERS = ["platform", "records", "worker", "mailstore", "archive", "state", "ui", "app", "tools"]
KIT = "ui/kit/"
INLINE_STYLE = re.compile(r"\bsetStyleSheet\s*\(|\bsetPointSize(?:F)?\s*\(|\bsetPixelSize\s*\(|font-size")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def main(root):
    faults = []
    for folder in FOLDERS:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for directory, subfolders, names in os.walk(base):
            subfolders.sort()
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative.startswith(KIT):
                    continue
                with open(path, encoding="utf-8") as handle:
                    text = strip_comments(handle.read())
                for number, line in enumerate(text.splitlines(), 1):
                    match = INLINE_STYLE.search(line)
                    if match:
                        faults.append(f"{relative}:{number}: {match.group(0).rstrip('( ')} outside ui/kit/; "
                                      "give the look a name in the kit and call it")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} looks set outside the kit")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
