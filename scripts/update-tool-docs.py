#!/usr/bin/env python3
"""Brings the --help quotes of docs/tools.md up to date with the built
programs: the first code block under each program's heading is replaced by
that program's --help. Usage: scripts/update-tool-docs.py [BUILD_DIR]"""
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
open(page_path, "w").write(page)
