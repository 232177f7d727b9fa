#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Brings the sweep tables of docs/power-loss.md up to date with the built
fwsim: scripts/power-loss-sweeps.sh is run on the demo's packages and the
code block behind each "<!-- sweep: NAME -->" line is replaced by the text
of that sweep (NAME.txt), and each picture the page shows as
power-loss-NAME.png by that sweep's (NAME.png). Usage: scripts/update-power-docs.py [BUILD_DIR]"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
page_path = os.path.join(root, "docs", "power-loss.md")
page = open(page_path).read()
with tempfile.TemporaryDirectory() as out:
    subprocess.run(["bash", os.path.join(root, "scripts", "power-loss-sweeps.sh"), build, out], check=True)
    for name in re.findall(r"<!-- sweep: ([a-z-]+) -->", page):
        text = open(os.path.join(out, name + ".txt")).read().rstrip("\n")
        # The block's lines up to its closing fence, however many.
        pattern = re.compile(r"(<!-- sweep: " + re.escape(name) + r" -->\n```\n)(?:(?!```)[^\n]*\n)*(```)")
        page = pattern.sub(lambda m: m.group(1) + text + "\n" + m.group(2), page, count=1)
    # The pictures the page shows, "power-loss-NAME.png" beside it.
    for name in re.findall(r"\]\(power-loss-([a-z-]+)\.png\)", page):
        shutil.copyfile(os.path.join(out, name + ".png"), os.path.join(root, "docs", "power-loss-" + name + ".png"))
open(page_path, "w").write(page)
