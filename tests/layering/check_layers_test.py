#!/usr/bin/env python3
"""The layering check itself, on small trees: a loop between two folders inside
state/ or ui/ fails it, as does a state folder without a declared place."""
import contextlib
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def run(files):
    """check_layers.main on a tree of {path: text}; (exit code, printed lines)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as handle:
                handle.write(text)
        out = io.StringIO()
        # main() adds the ui folders it finds to its tables; each run starts from the declared ones.
        allowed, known = dict(check_layers.ALLOWED), set(check_layers.KNOWN)
        try:
            with contextlib.redirect_stdout(out):
                code = check_layers.main(root)
        finally:
            check_layers.ALLOWED.clear()
            check_layers.ALLOWED.update(allowed)
            check_layers.KNOWN.clear()
            check_layers.KNOWN.update(known)
        return code, out.getvalue().splitlines()


def include(path):
    return f'#include "{path}"\n'


CASES = [
    ("a store folder using one below it", {
        "state/scan/ScanStore.h": include("state/join/ArchivedJoin.h"),
        "state/join/ArchivedJoin.h": include("state/StateJobs.h"),
        "state/StateJobs.h": "",
    }, 0, []),
    ("the loop that state/scan and state/overview once made", {
        "state/overview/ScanResultsRules.h": include("state/scan/ScanStore.h"),
        "state/scan/ScanMessageListModel.cpp": include("state/overview/ScanResultsRules.h"),
        "state/scan/ScanStore.h": "",
    }, 1, ["state/overview and state/scan include one another"]),
    ("a store folder using one above it", {
        "state/join/ArchivedJoin.cpp": include("state/library/LibraryStore.h"),
        "state/library/LibraryStore.h": "",
    }, 1, ["(state/library is not below state/join)"]),
    ("a state folder without a place", {
        "state/fresh/Fresh.h": "",
    }, 1, ["state/fresh has no place in STATE_FOLDERS"]),
    ("two new ui folders using each other", {
        "ui/alpha/A.h": include("ui/beta/B.h"),
        "ui/beta/B.h": include("ui/alpha/A.h"),
    }, 1, ["ui/alpha and ui/beta include one another"]),
]


def main():
    failures = 0
    for name, files, code, expected in CASES:
        got, lines = run(files)
        missing = [text for text in expected if not any(text in line for line in lines)]
        if got != code or missing:
            failures += 1
            print(f"FAIL {name}: exit {got} (wanted {code}), missing {missing}, output {lines}")
    print(f"{len(CASES) - failures} of {len(CASES)} layering cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
