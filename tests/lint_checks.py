#!/usr/bin/python3
"""The lint's own checks, run on a small tree of their own: a tree that keeps the layers passes, and each kind
of breach fails with a line that names it and the rule. scripts/lint runs the same checks on the real tree."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts")

LAYERS = """\
core:
blast: core/texts.h
table: core
ftp: table core
ftp/client: core
ftp/crawl: ftp/client core
app: ftp core
"""

# A small tree that keeps the layers: two layers below, an FTP source with two concerns, a window on top.
TREE = {
    "src/core/CMakeLists.txt": """\
        add_library(core STATIC cancel.h cancel.cpp)
        target_include_directories(core PUBLIC ${PROJECT_SOURCE_DIR}/src)
        add_library(texts INTERFACE)
        target_sources(texts INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/texts.h)
        """,
    "src/core/cancel.h": "#pragma once\n",
    "src/core/cancel.cpp": '#include "core/cancel.h"\n',
    "src/core/texts.h": "#pragma once\n",
    "src/blast/CMakeLists.txt": "add_executable(blast main.cpp)\ntarget_link_libraries(blast PRIVATE texts)\n",
    "src/blast/main.cpp": '#include "core/texts.h"\n',
    "src/table/CMakeLists.txt": """\
        add_library(table STATIC csv.h csv.cpp)
        # The header shows the cancel token.
        target_link_libraries(table PUBLIC core)
        """,
    "src/table/csv.h": '#pragma once\n#include "core/cancel.h"\n',
    "src/table/csv.cpp": '#include "table/csv.h"\n',
    "src/ftp/CMakeLists.txt": """\
        set(FRONT front.h front.cpp)
        add_library(ftp STATIC ${FRONT} client/session.h client/session.cpp crawl/walk.h crawl/walk.cpp)
        target_link_libraries(ftp PUBLIC core PRIVATE table)
        """,
    "src/ftp/front.h": '#pragma once\n#include "ftp/crawl/walk.h"\n',
    "src/ftp/front.cpp": '#include "ftp/front.h"\n#include "table/csv.h"\n',
    "src/ftp/client/session.h": '#pragma once\n#include "core/cancel.h"\n',
    "src/ftp/client/session.cpp": '#include "ftp/client/session.h"\n',
    "src/ftp/crawl/walk.h": '#pragma once\n#include "ftp/client/session.h"\n',
    "src/ftp/crawl/walk.cpp": '#include "ftp/crawl/walk.h"\n#include <vector>\n',
    "src/app/CMakeLists.txt": "add_library(app STATIC window.h window.cpp)\n"
    "target_link_libraries(app PUBLIC ftp PRIVATE core Qt6::Widgets)\n",
    "src/app/window.h": '#pragma once\n#include "ftp/front.h"\n#include <QWidget>\n',
    "src/app/window.cpp": '#include "app/window.h"\n#include "core/cancel.h"\n',
    "docs/ARCHITECTURE.md": """\
        The window (src/app/window.{h,cpp}) reads src/ftp/crawl/walk.h, tested by tst_walk; every
        folder of src/ is a library. Not ours: /usr/share/doc/vorn/ and build/src/app/.
        The fixtures are `vorn_fixtures`, served by `vorn-serve --port 0` (the target `vorn_serve`). No targets:
        `vorn_arquivos.csv`, `VORN_FTP_HOST`, `vorn_main()`, `vorn_x::y`, `vorn_x/y`, `vorn-desktop` and vorn_prose.
        """,
    # Targets outside src/, one known by its file's name; the build folder's copy and the comment define nothing.
    "tools/CMakeLists.txt": """\
        add_library(vorn_fixtures STATIC fixtures.cpp)
        add_executable(vorn_serve serve.cpp)
        set_target_properties(vorn_serve PROPERTIES OUTPUT_NAME vorn-serve)
        # add_library(vorn_retired STATIC retired.cpp)
        """,
    "build/tools/CMakeLists.txt": "add_library(vorn_stale STATIC stale.cpp)\n",
    "tests/tst_walk.cpp": "",
}


def write(root, files):
    for name, text in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(text) if text.startswith(" ") else text)


class Tree(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        write(self.root, {"src/layers.txt": LAYERS, **TREE})

    def tearDown(self):
        self.folder.cleanup()

    def run_check(self, *command):
        done = subprocess.run([sys.executable, *command], capture_output=True, text=True, cwd=self.root)
        return done.returncode, done.stdout + done.stderr

    def layers(self):
        return self.run_check(os.path.join(SCRIPTS, "check_layers.py"), self.root)

    def docs(self):
        return self.run_check(os.path.join(SCRIPTS, "check_docs.py"), self.root, "docs/ARCHITECTURE.md")

    def edit(self, name, old, new):
        path = os.path.join(self.root, name)
        with open(path, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(old, text, f"the case expects {old!r} in {name}")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text.replace(old, new))

    def test_a_tree_that_keeps_the_rules_passes(self):
        self.assertEqual(self.layers(), (0, ""))
        self.assertEqual(self.docs(), (0, ""))

    def test_each_breach_of_the_layers_fails_naming_the_rule(self):
        # (what breaks, file, text there, text put instead, what the report must say)
        cases = [
            ("an include running up", "src/table/csv.cpp", '#include "table/csv.h"',
             '#include "table/csv.h"\n#include "app/window.h"',
             "src/table/csv.cpp:2: includes app/window.h, but table may use core (src/layers.txt:3)"),
            ("an include through an angle bracket", "src/core/cancel.cpp", '#include "core/cancel.h"',
             "#include <table/csv.h>",
             "src/core/cancel.cpp:1: includes table/csv.h, but core may use nothing else (src/layers.txt:1)"),
            ("a relative include running up", "src/core/cancel.cpp", '#include "core/cancel.h"',
             '#include "../table/csv.h"', "includes table/csv.h, but core may use nothing else"),
            ("a concern using a sibling it may not", "src/ftp/client/session.h", '#include "core/cancel.h"',
             '#include "ftp/crawl/walk.h"',
             "src/ftp/client/session.h:2: includes ftp/crawl/walk.h, but ftp/client may use core (src/layers.txt:5)"),
            ("a concern using the front above it", "src/ftp/crawl/walk.cpp", "#include <vector>",
             '#include "ftp/front.h"', "includes ftp/front.h, but ftp/crawl may use ftp/client, core"),
            ("a header beyond the one allowed", "src/blast/main.cpp", '#include "core/texts.h"',
             '#include "core/cancel.h"', "includes core/cancel.h, but blast may use core/texts.h"),
            ("a link its layer may not use", "src/table/CMakeLists.txt", "PUBLIC core)", "PUBLIC core ftp)",
             "src/table/CMakeLists.txt: table links ftp (src/ftp/front.h), but table may use core (src/layers.txt:3)"),
            ("a link to a library beyond the header allowed", "src/blast/CMakeLists.txt", "PRIVATE texts",
             "PRIVATE texts core", "blast links core (src/core/cancel.h), but blast may use core/texts.h"),
            ("a link it does not need", "src/app/CMakeLists.txt", "PRIVATE core", "PRIVATE core texts",
             "src/app/CMakeLists.txt: app links texts but includes no header of it"),
            ("an include it does not link", "src/app/CMakeLists.txt", "PRIVATE core Qt6", "PRIVATE Qt6",
             "app includes core/cancel.h (src/app/window.cpp:2) but does not link core"),
            ("a header's include linked privately", "src/table/CMakeLists.txt", "PUBLIC core", "PRIVATE core",
             "table links core PRIVATE, but its own headers include it: PUBLIC"),
            ("a source's include linked publicly", "src/ftp/CMakeLists.txt", "PRIVATE table", "PUBLIC table",
             "ftp links table PUBLIC, but only its sources include it: PRIVATE"),
            ("a folder in no layer", "src/tools/CMakeLists.txt", None, "add_library(tools STATIC x.h)\n",
             "src/tools/CMakeLists.txt: tools lies in no folder of src/layers.txt"),
            ("a header in no library", "src/core/CMakeLists.txt", "cancel.h cancel.cpp", "cancel.cpp",
             "src/core/cancel.h: no library or program lists it among its sources"),
            ("a rule naming what is not there", "src/layers.txt", "app: ftp core", "app: ftp core widgets",
             "src/layers.txt:7: app may use widgets, which does not exist"),
            ("two layers above each other", "src/layers.txt", "core:", "core: app",
             "app and core may each use the other"),
        ]
        for what, name, old, new, said in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                if old is None:
                    write(self.root, {name: new})
                else:
                    self.edit(name, old, new)
                status, report = self.layers()
                self.assertEqual(status, 1, report)
                self.assertIn(said, report)

    def test_a_name_the_documents_give_that_is_not_there_fails(self):
        cases = [
            ("a wrong path", "src/ftp/crawl/walk.h", "src/ftp/walk.h", "docs/ARCHITECTURE.md:1: names src/ftp/walk.h"),
            ("one file of a brace pair", "window.{h,cpp}", "window.{h,cc}", "names src/app/window.cc"),
            ("a folder", "src/app/window", "src/ui/window", "names src/ui/window.h"),
            ("a test", "tst_walk", "tst_crawl", "names tst_crawl, but there is no tests/tst_crawl.cpp"),
            ("a library", "`vorn_fixtures`", "`vorn_fixture`",
             "docs/ARCHITECTURE.md:3: names vorn_fixture, but no CMake file defines it"),
            ("a program in a command line", "`vorn-serve --port 0`", "`vorn-server --port 0`",
             "names vorn-server, but no CMake file defines it"),
            ("a library only a build folder defines", "`vorn_fixtures`", "`vorn_stale`", "names vorn_stale,"),
            ("a library only a comment defines", "`vorn_fixtures`", "`vorn_retired`", "names vorn_retired,"),
        ]
        for what, old, new, said in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                self.edit("docs/ARCHITECTURE.md", old, new)
                status, report = self.docs()
                self.assertEqual(status, 1, report)
                self.assertIn(said, report)


if __name__ == "__main__":
    unittest.main()
