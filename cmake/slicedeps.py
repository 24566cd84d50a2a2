#!/usr/bin/env python3
"""Writes a Ninja depfile for one Slice file: slicedeps.py SLICE2CPP DEPFILE OUTPUT ARGS..."""
import os
import subprocess
import sys

slice2cpp, depfile, output, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
text = subprocess.run([slice2cpp, "--depend"] + args, check=True,
                      capture_output=True, text=True).stdout
deps = []
for line in text.splitlines()[1:]:
    path = line.strip().rstrip("\\").strip()
    if path:
        deps.append(os.path.abspath(path).replace(" ", "\\ "))
with open(depfile, "w") as f:
    f.write(output + ": " + " \\\n ".join(deps) + "\n")
