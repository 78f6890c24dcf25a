#!/usr/bin/env python3
"""Fails when a look is set outside the kit.

Style sheets and font sizes live in ui/kit/ (the shared style sheet, its
roles and the kit's components). A page that sets its own style sheet
or font size drifts from the rest of the window and escapes a change of the
type scale; it calls a kit look instead. Alerts and confirmations are drawn
in the window by the kit (Widgets::alert), never as a message box of the
desktop's in a window of its own.
"""
import os
import re
import sys

# The checks run isolated (-I), which leaves their own folder off the path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sources import code_files  # noqa: E402

FOLDERS = ["platform", "records", "worker", "mailstore", "archive", "state", "ui", "app", "tools"]
KIT = "ui/kit/"
MESSAGE_BOX = re.compile(r"\bQMessageBox\b")
INLINE_STYLE = re.compile(r"\bsetStyleSheet\s*\(|\bsetPointSize(?:F)?\s*\(|\bsetPixelSize\s*\(|font-size")


def main(root):
    faults = []
    for relative, text in code_files(root, FOLDERS):
        for number, line in enumerate(text.splitlines(), 1):
            if MESSAGE_BOX.search(line):
                faults.append(f"{relative}:{number}: QMessageBox opens a window of its own; "
                              "draw the alert in the window with Widgets::alert")
        if relative.startswith(KIT):
            continue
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
