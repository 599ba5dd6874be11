#!/usr/bin/python3
"""Checks that what a document names in the repository is there.

    check_docs.py ROOT DOCUMENT...

A path is a word that starts with one of the repository's top folders (src/, tests/, docs/, ...);
"src/app/worker.{h,cpp}" names both files, a path ending in "/" a folder and one with "*" at least one file.
A test is a word tst_<unit>, which needs tests/tst_<unit>.cpp; a fuzz target fuzz_<name> needs
fuzz/fuzz_<name>.cpp.

A library or program is a code span (text in single backticks) whose first word starts with "vorn_" or "vorn-"
and is made only of lower-case letters, digits, "_" and "-", then ends the span or is followed by a space:
`vorn_table`, `vorn-dbc2csv` and `vorn-dbc2csv --help` name one; `vorn_arquivos.csv` (a file), `VORN_FTP_HOST`
(a setting), `vorn_x()` (a function), `vorn_x::y` and `vorn-x/y` do not, and neither does a name written outside
backticks, which is prose. It needs a CMake file of the repository (every CMakeLists.txt and *.cmake, build
folders left out) that defines it: add_library, add_executable or add_custom_target, or OUTPUT_NAME, which
names a program's file. A few names are the program's without being a target: NOT_TARGETS lists them.

Prints one line per name that is missing, with the document's line, and exits 1 then."""

import glob
import os
import re
import sys

from check_layers import cmake_commands

TOP_FOLDERS = ("src", "tests", "docs", "scripts", "cmake", "tools", "bench", "fuzz", "images", "packaging", ".ci")
# Not preceded by a character that makes it part of a longer path ("/usr/share/doc/..." or "build/src/...").
PATH = re.compile(r"(?<![\w./~-])((?:" + "|".join(re.escape(t) for t in TOP_FOLDERS) + r")/[\w./{},*+-]*)")
TEST = re.compile(r"\b(tst|fuzz)_\w+")
# A span of single backticks; the backticks of a fenced block ("```sh") are none.
CODE_SPAN = re.compile(r"(?<!`)`([^`]+)`(?!`)")
# The span's first word, when it is a name and not part of a file name, path, call or scope.
TARGET = re.compile(r"(vorn[_-][a-z0-9_-]+)(?=\s|$)")
TARGET_COMMANDS = ("add_library", "add_executable", "add_custom_target")

# Names that the documents rightly give but no CMake file defines, each with why it is no target.
NOT_TARGETS = {
    # The Debian package (CPACK_PACKAGE_NAME), its folders under /usr/lib and /usr/share/doc, the command on the
    # PATH (a link to vorn_desktop that cmake/Packaging.cmake makes at install) and the writer Parquet files name.
    "vorn-desktop",
}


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


def cmake_files(root):
    """Every CMake file of the sources; a build folder's copies and generated files would define what the
    sources no longer do."""
    for folder, folders, files in os.walk(root):
        if folder != root and "CMakeCache.txt" in files:
            folders[:] = []
            continue
        # Git's own folder, the tools' cache and the presets' build folders (build/, build-asan/, ...), configured
        # or not: what .gitignore keeps out. A build folder elsewhere is known by its CMakeCache.txt, above.
        folders[:] = sorted(f for f in folders if f not in (".git", ".cache")
                            and not (folder == root and f.startswith("build")))
        for name in sorted(files):
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(folder, name)


def defined_targets(root):
    names = set()
    for path in cmake_files(root):
        for command, arguments in cmake_commands(path):
            if command in TARGET_COMMANDS and arguments:
                names.add(arguments[0])
            elif command == "set_target_properties" and "PROPERTIES" in arguments:
                pairs = arguments[arguments.index("PROPERTIES") + 1 :]
                names.update(value for key, value in zip(pairs[::2], pairs[1::2]) if key == "OUTPUT_NAME")
    return names


def check(root, documents):
    problems = []
    targets = None  # read once, and only when a document names one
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
                for span in CODE_SPAN.finditer(line):
                    target = TARGET.match(span.group(1))
                    if not target or target.group(1) in NOT_TARGETS:
                        continue
                    if targets is None:
                        targets = defined_targets(root)
                    if target.group(1) not in targets:
                        problems.append(f"{shown}:{number}: names {target.group(1)}, but no CMake file defines it")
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
