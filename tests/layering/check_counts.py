#!/usr/bin/env python3
"""Fails when a count reaches the window without its thousands grouped.

Every count the window shows reads "1,159": through L()'s "%lld" (which groups
it) or CorvaneFormatters::groupedCount. A number written with QString::number
or a QLocale of its own into a user-visible text reads "1159" beside "1,159"
elsewhere. Numbers that are no counts (years, error codes, a copy's variant
number) go in as plain text next to the word that says so.

Texts reach the window three ways, and each is read: inside L(), handed to a
widget (setText, a label, a tile), and painted by a delegate (drawText or the
kit's count capsule) -- there also through a text variable made from a plain
number a few lines before.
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
# Calls that paint a text in a delegate; the text is among their arguments.
PAINTED = ("drawText", "countCapsule")
# A text variable made from a plain number: `QString count = QString::number(n);`.
PLAIN_TEXT_VARIABLE = re.compile(r"\bQString\s+(\w+)\s*(?:=|\{|\()([^;]*);")


def calls(text, name, qualified=False):
    """Yields (line number, whole call text) for every call of `name(`; with
    `qualified`, also of `Scope::name(`."""
    before = r"(?<!\w)" if qualified else r"(?<![\w:])"
    for match in re.finditer(before + re.escape(name) + r"\(", text):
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


def function_end(text, start):
    """Where the function holding `start` ends: the next closing brace at the
    start of a line (the code base's functions all end so)."""
    end = text.find("\n}", start)
    return len(text) if end < 0 else end


def painted_plain_numbers(text):
    """(line number, what) for every text painted from a plain number: a
    number written straight into a painting call, or a QString variable made
    from one and painted later in the same function."""
    found = []
    for name in PAINTED:
        for number, call in calls(text, name, qualified=True):
            if PLAIN_NUMBER.search(call) and not ORDINAL.search(call) and not NOT_A_COUNT.search(call):
                found.append((number, f"{name}() of a plain number"))
    for match in PLAIN_TEXT_VARIABLE.finditer(text):
        if not PLAIN_NUMBER.search(match.group(2)) or ORDINAL.search(match.group(2)):
            continue
        variable = match.group(1)
        used = re.compile(r"\b" + re.escape(variable) + r"\b")
        end = function_end(text, match.end())
        # A later `QString <same name> =` in that function is another text.
        again = re.compile(r"\bQString\s+" + re.escape(variable) + r"\s*(?:=|\{|\()").search(text, match.end(), end)
        body = text[:again.start() if again else end]
        for name in PAINTED:
            for number, call in calls(body, name, qualified=True):
                if text.count("\n", 0, match.start()) + 1 <= number and used.search(call):
                    found.append((number, f"{name}() of \"{variable}\", a plain number"))
    return found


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
        for number, what in painted_plain_numbers(text):
            faults.append(f"{relative}:{number}: {what} painted; use CorvaneFormatters::groupedCount")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} counts shown without grouping")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
