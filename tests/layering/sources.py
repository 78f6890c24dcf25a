"""The C++ sources the layering checks read, with their comments blanked out.

Comments are replaced line for line, so a fault's line number is the file's.
"""
import os
import re


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def code_files(root, folders):
    """Yields (path relative to root with '/', text without comments) for every
    .h and .cpp under the given top-level folders, in a stable order."""
    for folder in folders:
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
                with open(path, encoding="utf-8") as handle:
                    yield relative, strip_comments(handle.read())
