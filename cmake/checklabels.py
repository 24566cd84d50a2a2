#!/usr/bin/env python3
"""checklabels.py CTEST BUILD_DIR DECLARED: fails when a test that a corvanel_add_test or
corvanel_test_suites declaration registered lacks one of the labels or the cost it was
given, as CTest reads them (ctest --show-only=json-v1): `ctest -L` would not select it,
or a fresh clone would start it late. DECLARED has a line per declaration:
"<name> <label>,<label>... [<cost>]"; the first label is the declaration's own name,
which every test of it carries."""
import json
import subprocess
import sys

ctest, build_dir, declared_path = sys.argv[1:4]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]


def properties(test):
    return {entry["name"]: entry["value"] for entry in test.get("properties", [])}


found = [(test["name"], properties(test)) for test in tests]
failures = []
declarations = 0
with open(declared_path, encoding="utf-8") as declared:
    for line in declared:
        fields = line.split()
        if not fields:
            continue
        declarations += 1
        name, labels = fields[0], fields[1].split(",")
        cost = float(fields[2]) if len(fields) > 2 else None
        mine = [(test, props) for test, props in found if name in props.get("LABELS", [])]
        if not mine:
            failures.append(f"{name}: no test carries its label (is the program built?)")
            continue
        for test, props in mine:
            missing = [label for label in labels if label not in props.get("LABELS", [])]
            if missing:
                failures.append(f"{test}: lost the label(s) {', '.join(missing)} of {name}")
            if cost is not None and props.get("COST") != cost:
                failures.append(f"{test}: cost {props.get('COST')} instead of {cost} ({name})")
if declarations == 0:
    failures.append("no declaration was recorded")
for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"every test of {declarations} declarations carries its labels and cost")
