#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Brings the --help quotes of docs/tools.md up to date with the built
programs: the first code block under each program's heading is replaced by
that program's --help. The README's synopses, each program's "usage:" lines,
are replaced by the current ones. Usage: scripts/update-tool-docs.py [BUILD_DIR]"""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build")
programs = {"fwpack": "tools/fwpack", "fwinfo": "tools/fwinfo", "fwpicture": "tools/fwpicture",
            "fw_upgrader": "tools/fw_upgrader",
            "fwsim": "sim/fwsim"}
page_path = os.path.join(root, "docs", "tools.md")
page = open(page_path).read()
readme_path = os.path.join(root, "README.md")
readme = open(readme_path).read().split("\n")


def usage_lines(text):
    """The "usage:" line of a --help and the indented lines that go on with it."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("usage: "))
    end = start + 1
    while end < len(lines) and lines[end].startswith(" "):
        end += 1
    return lines[start:end]


for name, rel in programs.items():
    binary = os.path.join(build, rel)
    if not os.access(binary, os.X_OK):
        continue
    text = subprocess.run([binary, "--help"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL).stdout.decode().rstrip("\n")
    pattern = re.compile(r"(## " + re.escape(name) + r"\n.*?```\n)(.*?)(\n```)", re.S)
    page, n = pattern.subn(lambda m: m.group(1) + text + m.group(3), page, count=1)
    if n != 1:
        sys.exit("no quote of %s --help found in docs/tools.md" % name)
    starts = [i for i, line in enumerate(readme) if line.startswith("usage: " + name + " ")]
    if len(starts) != 1:
        sys.exit("no single synopsis of %s in the README" % name)
    end = starts[0] + 1
    while end < len(readme) and readme[end].startswith(" "):
        end += 1
    readme[starts[0]:end] = usage_lines(text)
open(page_path, "w").write(page)
open(readme_path, "w").write("\n".join(readme))
