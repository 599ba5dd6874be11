#!/usr/bin/python3
"""Runs clang-tidy on translation units, skipping those it found clean before with the same checks, the same
flags and the same preprocessed text: a unit whose code and headers did not change cannot have new findings.

    tidy_cached.py BUILD ROOT JOBS HEADER_FILTER UNIT...

The cache lives in $XDG_CACHE_HOME/vorn-tidy (or ~/.cache/vorn-tidy), outside the checkout, so a fresh clone
on a machine that linted before reuses it. Findings are printed as clang-tidy prints them; the exit status
is 1 when any unit has findings or does not compile."""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def main():
    build, root, jobs, header_filter = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    units = sys.argv[5:]
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vorn-tidy")
    os.makedirs(cache, exist_ok=True)
    commands = {}
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        commands.setdefault(entry["file"], entry)
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
    checks = open(os.path.join(root, ".clang-tidy"), "rb").read()

    # The build first: it may lie inside the checkout.
    places = [os.path.abspath(build).encode(), os.path.abspath(root).encode()]

    def portable(data):
        """The text without the checkout's and the build's places, which differ from clone to clone: the flags name
        them, and so does the code (__FILE__ in the test macros, the fixtures' folder)."""
        for place in places:
            data = data.replace(place, b"")
        return data

    def key_of(unit):
        entry = commands[unit]
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        # The preprocessed text without line markers: what the unit is, wherever the checkout lies.
        pre = [a for a in args]
        if "-o" in pre:
            at = pre.index("-o")
            del pre[at:at + 2]
        pre = [a for a in pre if a not in ("-c", "-MD") and not a.startswith(("-MT", "-MF"))]
        text = subprocess.run(pre + ["-E", "-P", "-o", "-"], cwd=entry["directory"], capture_output=True).stdout
        digest = hashlib.sha256()
        for part in (version.encode(), checks, portable(header_filter.encode()), portable(" ".join(args).encode()),
                     os.path.relpath(unit, root).encode(), portable(text)):
            digest.update(hashlib.sha256(part).digest())
        return digest.hexdigest()

    def check(unit):
        key = key_of(unit)
        mark = os.path.join(cache, key)
        if os.path.exists(mark):
            return unit, 0, ""
        run = subprocess.run(["clang-tidy", "-p", build, "--quiet", "--header-filter=" + header_filter, unit],
                             capture_output=True, text=True)
        if run.returncode == 0:
            open(mark, "w").close()
        return unit, run.returncode, run.stdout + run.stderr

    status = 0
    skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for unit, code, said in pool.map(check, units):
            if code != 0:
                status = 1
                sys.stdout.write(said)
            elif not said:
                skipped += 1
    print("tidy: %d of %d units unchanged since a clean run" % (skipped, len(units)), file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
