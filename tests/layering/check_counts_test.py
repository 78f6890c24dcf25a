#!/usr/bin/env python3
"""The grouping check itself, on small trees: a count painted by a delegate
from a plain number fails it, whether written straight into drawText or made
into a text a few lines before; grouped counts and years pass."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_counts  # noqa: E402


def run(files):
    """check_counts.main on a tree of {path: text}; (exit code, printed lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                handle.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_counts.main(root)
        return code, out.getvalue().splitlines()


def paint(body):
    return "void Delegate::paint(QPainter* painter, const Row& row) const\n{\n" + body + "}\n"


# The row delegate's attachment count, as it was planted.
PLANTED = paint(
    "    if (row.attachmentCount > 0) {\n"
    "        const QString count = QString::number(row.attachmentCount);\n"
    "        const int width = QFontMetrics(font).horizontalAdvance(count) + 1;\n"
    "        painter->drawText(QRect(right - width + 1, top, width, height), Qt::AlignRight | Qt::AlignVCenter,\n"
    "                          count);\n"
    "    }\n")

CASES = [
    ("a count painted from a text made of a plain number", {"ui/library/RowDelegate.cpp": PLANTED},
     1, ['ui/library/RowDelegate.cpp:6: drawText() of "count", a plain number painted']),
    ("a plain number written straight into drawText", {
        "ui/overview/Row.cpp": paint("    painter->drawText(rect, Qt::AlignLeft, QString::number(row.total));\n"),
    }, 1, ["ui/overview/Row.cpp:3: drawText() of a plain number painted"]),
    ("a plain number in the kit's count capsule", {
        "ui/library/Thread.cpp": paint("    const QString n = QLocale().toString(row.threads);\n"
                                       "    RowPaint::countCapsule(painter, badge, n);\n"),
    }, 1, ['ui/library/Thread.cpp:4: countCapsule() of "n", a plain number painted']),
    ("grouped counts pass", {
        "ui/library/RowDelegate.cpp": PLANTED.replace("QString::number(row.attachmentCount)",
                                                      "CorvaneFormatters::groupedCount(row.attachmentCount)"),
    }, 0, []),
    ("a year painted beside its word passes", {
        "ui/overview/Year.cpp": paint('    painter->drawText(rect, Qt::AlignLeft, L("%lld 年", {QString::number(row.year)}));\n'),
    }, 0, []),
    ("a plain number used for anything but painting passes", {
        "ui/library/Key.cpp": paint("    const QString key = QString::number(row.id);\n"
                                    "    painter->drawText(rect, Qt::AlignLeft, row.subject);\n"
                                    "    m_cache.insert(key, row.subject);\n"),
    }, 0, []),
    ("another text of the same name later is not blamed", {
        "ui/library/Two.cpp": paint("    {\n        const QString count = QString::number(row.id);\n"
                                    "        m_keys << count;\n    }\n"
                                    "    {\n        const QString count = CorvaneFormatters::groupedCount(row.n);\n"
                                    "        painter->drawText(rect, Qt::AlignLeft, count);\n    }\n"),
    }, 0, []),
]


def main():
    failures = 0
    for name, files, code, expected in CASES:
        got, lines = run(files)
        missing = [text for text in expected if not any(text in line for line in lines)]
        if got != code or missing:
            failures += 1
            print(f"FAIL {name}: exit {got} (wanted {code}), missing {missing}, output {lines}")
    print(f"{len(CASES) - failures} of {len(CASES)} grouping cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
