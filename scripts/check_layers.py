#!/usr/bin/python3
"""Holds the sources and the CMake files of src/ to the layers written in src/layers.txt.

    check_layers.py ROOT

Every library and program is found in the CMakeLists.txt files under src/ (add_library, add_executable,
target_sources, target_link_libraries), and every #include of the files in src/ is read. It fails, with one
line per breach naming the rule, when
- a file includes a header of a folder its own folder may not use;
- a library links one of the project's libraries whose headers its folder may not use, or one it includes
  nothing of, or does not link one it includes a header of;
- a library links PRIVATE what its own headers include (its users need it too), or PUBLIC what only its
  sources include;
- a file of src/ is in no layer, or a header in no library, so that nothing above could be checked.
Prints nothing and exits 0 when the tree keeps every rule."""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^">]+)[">]', re.MULTILINE)
VISIBILITY = ("PUBLIC", "PRIVATE", "INTERFACE")


class Layers:
    """src/layers.txt: for each folder (relative to src/), what it may use and the line that says so."""

    def __init__(self, path, src):
        self.path = path
        self.rules = {}  # folder -> (allowed entries, line number)
        self.problems = []
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                folder, sep, allowed = line.partition(":")
                folder = folder.strip().strip("/")
                if not sep or not folder:
                    self.problems.append(f"{self.where(number)}: a rule is 'folder: what it may use'")
                    continue
                entries = [entry.strip("/") for entry in allowed.split()]
                for entry in entries:
                    if not os.path.exists(os.path.join(src, entry)):
                        self.problems.append(f"{self.where(number)}: {folder} may use {entry}, which does not exist")
                self.rules[folder] = (entries, number)
        self.problems += self.cycles()

    def where(self, number):
        return f"{os.path.relpath(self.path)}:{number}"

    def layer_of(self, path):
        """The longest folder listed that holds path (relative to src/), or None."""
        best = None
        for folder in self.rules:
            if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def may_use(self, layer, path):
        if path == layer or path.startswith(layer + "/"):
            return True
        return any(path == entry or path.startswith(entry + "/") for entry in self.rules[layer][0])

    def rule(self, layer):
        entries, number = self.rules[layer]
        return f"{layer} may use {', '.join(entries) if entries else 'nothing else'} ({self.where(number)})"

    def cycles(self):
        """Two folders that may each use the other are no layers."""
        found = []
        for layer, (entries, number) in self.rules.items():
            for entry in entries:
                other = self.layer_of(entry)
                if other and other != layer and self.may_use(other, layer):
                    if layer < other:
                        found.append(f"{self.where(number)}: {layer} and {other} may each use the other")
        return found


def cmake_commands(path):
    """The commands of a CMake file as (name, arguments), comments and quotes taken off."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    commands = []
    position = 0
    call = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(")
    while True:
        match = call.search(text, position)
        if not match:
            return commands
        # Skip a name found inside a comment.
        line_start = text.rfind("\n", 0, match.start()) + 1
        if "#" in text[line_start : match.start()]:
            position = text.find("\n", match.start()) + 1 or len(text)
            continue
        arguments, depth, word, quoted, i = [], 1, "", False, match.end()
        while i < len(text) and depth:
            char = text[i]
            if quoted:
                if char == '"':
                    quoted = False
                else:
                    word += char
            elif char == '"':
                quoted = True
            elif char == "#":
                i = text.find("\n", i)
                i = len(text) if i < 0 else i
                continue
            elif char == "(":
                depth += 1
                word += char
            elif char == ")":
                depth -= 1
                if depth:
                    word += char
            elif char.isspace():
                if word:
                    arguments.append(word)
                word = ""
            else:
                word += char
            i += 1
        if word:
            arguments.append(word)
        commands.append((match.group(1).lower(), arguments))
        position = i


class Target:
    def __init__(self, name, kind, cmake_file, layer):
        self.name = name
        self.kind = kind  # "library", "interface" or "executable"
        self.cmake_file = cmake_file
        self.layer = layer
        self.sources = []  # paths relative to src/
        self.links = {}  # name -> visibility


def read_targets(root, src, layers, problems):
    targets = {}
    for folder, _, files in sorted(os.walk(src)):
        if "CMakeLists.txt" not in files:
            continue
        cmake_file = os.path.join(folder, "CMakeLists.txt")
        shown = os.path.relpath(cmake_file, root)
        layer = layers.layer_of(os.path.relpath(folder, src))
        variables = {
            "CMAKE_CURRENT_SOURCE_DIR": folder,
            "CMAKE_CURRENT_LIST_DIR": folder,
            "PROJECT_SOURCE_DIR": root,
            "CMAKE_SOURCE_DIR": root,
        }

        def expand(word):
            return re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), word)

        def add_sources(target, words):
            for word in words:
                for item in expand(word).split(";"):
                    if not item.endswith(SOURCE_SUFFIXES) or "$" in item:
                        continue
                    path = os.path.normpath(os.path.join(folder, item))
                    if os.path.commonpath([path, src]) != src:
                        continue
                    target.sources.append(os.path.relpath(path, src))

        for command, arguments in cmake_commands(cmake_file):
            if command == "set" and arguments:
                variables[arguments[0]] = ";".join(expand(word) for word in arguments[1:])
            elif command in ("add_library", "add_executable") and arguments:
                name, rest = arguments[0], arguments[1:]
                if {"IMPORTED", "ALIAS"} & set(rest):
                    continue
                if layer is None:
                    problems.append(f"{shown}: {name} lies in no folder of {os.path.relpath(layers.path)}")
                kind = "executable" if command == "add_executable" else "library"
                if rest and rest[0] == "INTERFACE":
                    kind = "interface"
                target = Target(name, kind, shown, layer)
                targets[name] = target
                add_sources(target, [w for w in rest if w not in ("STATIC", "SHARED", "OBJECT", "INTERFACE",
                                                                   "EXCLUDE_FROM_ALL", "WIN32", "MACOSX_BUNDLE")])
            elif command == "target_sources" and arguments and arguments[0] in targets:
                add_sources(targets[arguments[0]], [w for w in arguments[1:] if w not in VISIBILITY])
            elif command == "target_link_libraries" and arguments and arguments[0] in targets:
                visibility = "PUBLIC"  # the plain signature links and passes on
                for word in arguments[1:]:
                    if word in VISIBILITY:
                        visibility = word
                    else:
                        targets[arguments[0]].links.setdefault(word, visibility)
    return targets


def includes_of(src, path):
    """(line, header relative to src/) for each include of a file that names a file of src/."""
    found = []
    with open(os.path.join(src, path), encoding="utf-8", errors="replace") as file:
        text = file.read()
    for match in INCLUDE.finditer(text):
        name = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        for base in (os.path.dirname(path), ""):
            candidate = os.path.normpath(os.path.join(base, name))
            if not candidate.startswith("..") and os.path.isfile(os.path.join(src, candidate)):
                found.append((line, candidate))
                break
    return found


def check(root):
    src = os.path.join(root, "src")
    layers = Layers(os.path.join(src, "layers.txt"), src)
    problems = list(layers.problems)
    targets = read_targets(root, src, layers, problems)

    owners = {}  # header -> the targets that list it
    for target in targets.values():
        for path in target.sources:
            if path.endswith((".h", ".hpp")):
                owners.setdefault(path, []).append(target)

    # Includes, file by file: the folder a file lies in decides what it may include.
    files = []
    for folder, _, names in sorted(os.walk(src)):
        files += sorted(os.path.relpath(os.path.join(folder, n), src) for n in names if n.endswith(SOURCE_SUFFIXES))
    includes = {}
    for path in files:
        layer = layers.layer_of(path)
        if layer is None:
            problems.append(f"src/{path}: lies in no folder of {os.path.relpath(layers.path)}")
            continue
        includes[path] = includes_of(src, path)
        for line, header in includes[path]:
            if not layers.may_use(layer, header):
                problems.append(f"src/{path}:{line}: includes {header}, but {layers.rule(layer)}")
            if header not in owners:
                problems.append(f"src/{path}:{line}: includes {header}, which no library lists among its sources")

    # Links, library by library: what it includes decides what it links, and how.
    for target in targets.values():
        own_headers = set(p for p in target.sources if p.endswith((".h", ".hpp")))
        shown_by_headers = {}  # linked target -> whether one of our headers includes it
        unlinked = set()
        for path in target.sources:
            for line, header in includes.get(path, []):
                holders = owners.get(header, [])
                if not holders or target in holders:
                    continue
                linked = [t for t in holders if t.name in target.links]
                if not linked:
                    names = " or ".join(t.name for t in holders)
                    if names not in unlinked:  # the first include is enough to say so
                        unlinked.add(names)
                        problems.append(f"{target.cmake_file}: {target.name} includes {header} (src/{path}:{line}) "
                                        f"but does not link {names}")
                for other in linked:
                    shown_by_headers[other.name] = shown_by_headers.get(other.name, False) or path in own_headers
        for name, visibility in target.links.items():
            other = targets.get(name)
            if other is None or not other.sources:
                continue  # a target from outside src/ (Qt, Poco, the shared options) or of generated code alone
            barred = [p for p in other.sources if target.layer and not layers.may_use(target.layer, p)]
            if barred:
                problems.append(f"{target.cmake_file}: {target.name} links {name} (src/{barred[0]}), "
                                f"but {layers.rule(target.layer)}")
            elif name not in shown_by_headers:
                problems.append(f"{target.cmake_file}: {target.name} links {name} but includes no header of it")
            elif target.kind == "library":
                if shown_by_headers[name] and visibility == "PRIVATE":
                    problems.append(f"{target.cmake_file}: {target.name} links {name} PRIVATE, but its own headers "
                                    "include it: PUBLIC, so that its users get it too")
                elif not shown_by_headers[name] and visibility == "PUBLIC":
                    problems.append(f"{target.cmake_file}: {target.name} links {name} PUBLIC, but only its sources "
                                    "include it: PRIVATE")

    # A file that no target lists is checked for its includes but can be linked by nothing.
    listed = set(p for t in targets.values() for p in t.sources)
    for path in files:
        if path not in listed and layers.layer_of(path):
            problems.append(f"src/{path}: no library or program lists it among its sources")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    problems = check(os.path.abspath(sys.argv[1]))
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
