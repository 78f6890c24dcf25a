#!/usr/bin/env python3
"""Fails when a count reaches the window without its thousands grouped.

Every count the window shows reads "1,159": through L()'s "%lld" (which groups
it) or CorvaneFormatters::groupedCount. A number written with QString::number
or a QLocale of its own into a user-visible text reads "1159" beside "1,159"
elsewhere. Numbers that are no counts (years, error codes, a copy's variant
number) go in as plain text next to the word that says so.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sources import code_files  # noqa: E402

FOLDERS = ["archive", "state", "ui"]
PLAIN_NUMBER = re.compile(r"QString::number\s*\(|QLocale\s*\(\s*\)\s*\.\s*toString\s*\(\s*(?:q?longlong|qint64|int)?\s*\(?")
# Texts whose plain numbers are no counts.
NOT_A_COUNT = re.compile(r"%(?:lld|@)\s*年|年\s*%(?:lld|@)|变体%lld|错误代码|退出状态|可删除·")
# Where a text is handed to a widget.
SHOWN = re.compile(r"(?:\b(?:setText|setToolTip|setContent|setPlaceholderText|label)|Tile)\s*\(")
# A guide's step numbers are ordinals, not counts.
ORDINAL = re.compile(r"\bstep\.number\b|\bm_number\b")


def calls(text, name):
    """Yields (line number, whole call text) for every call of `name(`."""
    for match in re.finditer(r"(?<![\w:])" + re.escape(name) + r"\(", text):
        depth = 0
        position = match.end() - 1
        in_string = False
        while position < len(text):
            char = text[position]
            if in_string:
                if char == "\\":
                    position += 1
                elif char == '"':
                    in_string = False
            elif char == '"':
                in_string = True
            elif char == "(":
                depth += 1
            elif char == ")":
                depth -= 1
                if depth == 0:
                    break
            position += 1
        yield text.count("\n", 0, match.start()) + 1, text[match.start():position + 1]


def main(root):
    faults = []
    for relative, text in code_files(root, FOLDERS):
        for number, call in calls(text, "L"):
            literal = re.match(r'L\(\s*"((?:[^"\\]|\\.)*)"', call)
            if not literal or not PLAIN_NUMBER.search(call):
                continue
            if NOT_A_COUNT.search(literal.group(1)):
                continue
            faults.append(f"{relative}:{number}: a plain number in L(\"{literal.group(1)[:40]}\"); "
                          "pass the count itself or CorvaneFormatters::groupedCount")
        if not relative.startswith("ui/"):
            continue
        for number, line in enumerate(text.splitlines(), 1):
            if SHOWN.search(line) and PLAIN_NUMBER.search(line) and not ORDINAL.search(line) and not NOT_A_COUNT.search(line):
                faults.append(f"{relative}:{number}: a plain number shown; use CorvaneFormatters::groupedCount")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} counts shown without grouping")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
