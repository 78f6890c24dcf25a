#!/usr/bin/env python3
"""The thread check itself, on small trees: a file call on the window's thread
under ui/ fails it, path arithmetic and the listed places do not."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_threads  # noqa: E402


def run(files):
    """check_threads.main on a tree of {path: text}; (exit code, printed lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                handle.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_threads.main(root)
        return code, out.getvalue().splitlines()


FILE_CALL = "a file call under ui/"

CASES = [
    ("a page asking whether a folder exists",
     {"ui/library/Pane.cpp": "bool here = QFileInfo::exists(root);\n"}, 1, ["ui/library/Pane.cpp:1: " + FILE_CALL]),
    ("a page asking a file's size",
     {"ui/library/Footer.cpp": "#include <QFileInfo>\n"}, 1, ["ui/library/Footer.cpp:1: " + FILE_CALL]),
    ("a page asking through the state's file helpers",
     {"ui/library/Body.cpp": "\nconst bool gone = ArchiveRoots::isArchiveFileGone(path);\n"}, 1,
     ["ui/library/Body.cpp:2: " + FILE_CALL]),
    ("a page working out what a backup would leave out",
     {"ui/mainwindow/Rules.cpp": "const auto left = ConfigurationBackups::application(backup, {});\n"}, 1,
     ["ui/mainwindow/Rules.cpp:1: " + FILE_CALL]),
    ("a page resolving a message's file",
     {"ui/overview/Detail.cpp": "if (OriginalMessageFile::resolved(root, path))\n"}, 1,
     ["ui/overview/Detail.cpp:1: " + FILE_CALL]),
    ("the state's answer about a backup",
     {"ui/mainwindow/Rules.cpp": "QString note(const ConfigurationBackups::Application& application);\n"
                                 "ConfigurationBackups::FileRead read;\n"}, 0, []),
    ("a page listing a folder",
     {"ui/mainwindow/Page.cpp": "QDir folder(path);\nfolder.entryList();\n"}, 1, ["ui/mainwindow/Page.cpp:1: " + FILE_CALL]),
    ("a page calling the system",
     {"ui/overview/Page.cpp": "struct stat info {};\n::stat(name, &info);\n"}, 1, ["ui/overview/Page.cpp:2: " + FILE_CALL]),
    ("a page calling the system unqualified",
     {"ui/library/Body.cpp": "void Body::click()\n{\n    if (access(path, R_OK) == 0)\n        show();\n}\n"}, 1,
     ["ui/library/Body.cpp:3: " + FILE_CALL]),
    ("a member named as a system call",
     {"ui/library/Body.cpp": "entry.access(1);\nrow->stat(2);\nLocal::readlink(3);\n"}, 0, []),
    ("path arithmetic only",
     {"ui/mainwindow/Rules.cpp": "QString a = QDir::cleanPath(p) + QDir::toNativeSeparators(q);\n"
                                 "QByteArray b = QFile::encodeName(p);\nbox->open();\n"}, 0, []),
    ("a published fact",
     {"ui/library/Body.cpp": "const bool missing = library.archiveLocationContentMissing(root);\n"}, 0, []),
    ("a place listed with its reason",
     {"ui/kit/Icons.cpp": "if (QFileInfo(icons).isDir()) {}\n"}, 0, []),
    ("the state, which works on the pools",
     {"state/library/Store.cpp": "bool here = QFileInfo::exists(root);\n"}, 0, []),
    ("a comment naming a file call",
     {"ui/library/Pane.cpp": "// QFileInfo::exists would hold the window\n"}, 0, []),
]


def main():
    failures = 0
    for name, files, code, expected in CASES:
        got, lines = run(files)
        missing = [text for text in expected if not any(line.startswith(text) for line in lines)]
        if got != code or missing:
            failures += 1
            print(f"FAIL {name}: exit {got} (wanted {code}), missing {missing}, output {lines}")
    print(f"{len(CASES) - failures} of {len(CASES)} thread cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
