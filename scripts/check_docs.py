#!/usr/bin/python3
"""Checks that what a document names in the repository is there.

    check_docs.py ROOT DOCUMENT...

A path is a word that starts with one of the repository's top folders (src/, tests/, docs/, ...);
"src/app/worker.{h,cpp}" names both files, a path ending in "/" a folder and one with "*" at least one file.
A test is a word tst_<unit>, which needs tests/tst_<unit>.cpp; a fuzz target fuzz_<name> needs
fuzz/fuzz_<name>.cpp. Prints one line per name that is missing, with the document's line, and exits 1 then."""

import glob
import os
import re
import sys

TOP_FOLDERS = ("src", "tests", "docs", "scripts", "cmake", "tools", "bench", "fuzz", "images", "packaging", ".ci")
# Not preceded by a character that makes it part of a longer path ("/usr/share/doc/..." or "build/src/...").
PATH = re.compile(r"(?<![\w./~-])((?:" + "|".join(re.escape(t) for t in TOP_FOLDERS) + r")/[\w./{},*+-]*)")
TEST = re.compile(r"\b(tst|fuzz)_\w+")


def expand(path):
    """src/a.{h,cpp} -> src/a.h, src/a.cpp (one brace group at a time)."""
    match = re.search(r"\{([^{}]*)\}", path)
    if not match:
        return [path]
    return [p for choice in match.group(1).split(",") for p in expand(path[: match.start()] + choice + path[match.end() :])]


def exists(root, path):
    full = os.path.join(root, path)
    if "*" in path:
        return bool(glob.glob(full))
    if path.endswith("/"):
        return os.path.isdir(full)
    return os.path.exists(full)


def check(root, documents):
    problems = []
    for document in documents:
        shown = os.path.relpath(document, root) if os.path.isabs(document) else document
        with open(os.path.join(root, document), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                for match in PATH.finditer(line):
                    # Sentence punctuation that follows a path is not part of it.
                    named = match.group(1).rstrip(".,;:")
                    for path in expand(named):
                        if not exists(root, path):
                            problems.append(f"{shown}:{number}: names {path}, which does not exist")
                for match in TEST.finditer(line):
                    name = match.group(0)
                    folder = "tests" if match.group(1) == "tst" else "fuzz"
                    if not os.path.isfile(os.path.join(root, folder, name + ".cpp")):
                        problems.append(f"{shown}:{number}: names {name}, but there is no {folder}/{name}.cpp")
    return problems


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    problems = check(sys.argv[1], sys.argv[2:])
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
