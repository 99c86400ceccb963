#!/usr/bin/env python3
"""The rule set's own regression tests, run through quarry -rules.

usage: sigma_regression.py QUARRY SIGMA_DIR [GOAL_PERCENT]

Each regression_data/**/info.yml names a rule by its id and an .evtx file
that the rule must match at least once (at least match_count times when
given). The rule is found by its id among the rule folders, quarry hunts the
file with that rule alone, and its detections are counted. The runs keep
their rule cache in a temporary folder of their own (a rule with several
tests is read from it after its first), never in the user's. Tests whose rule
is not among the folders (rules for other products) are left out. Prints
each failing test, then one line with the figures; the status is 1 when
fewer than GOAL_PERCENT (default 99) of the tests pass.
"""
import os
import subprocess
import sys
import tempfile

import yaml

RULE_FOLDERS = ["rules", "rules-threat-hunting", "rules-emerging-threats"]


def rule_files(sigma):
    for folder in RULE_FOLDERS:
        for root, _, files in os.walk(os.path.join(sigma, folder)):
            for name in files:
                if name.endswith((".yml", ".yaml")):
                    yield os.path.join(root, name)


def rules_by_id(sigma):
    found = {}
    for path in rule_files(sigma):
        try:
            with open(path, encoding="utf-8") as f:
                for doc in yaml.safe_load_all(f):
                    if isinstance(doc, dict) and "id" in doc:
                        found.setdefault(str(doc["id"]), path)
        except (yaml.YAMLError, UnicodeDecodeError):
            continue
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    quarry, sigma = sys.argv[1], sys.argv[2]
    goal = float(sys.argv[3]) if len(sys.argv) > 3 else 99.0
    data = os.path.join(sigma, "regression_data")
    if not os.path.isdir(data):
        print(f"SKIP: no regression data at {data}")
        return 0
    rules = rules_by_id(sigma)
    with tempfile.TemporaryDirectory(prefix="sigma-regression-cache.") as cache:
        env = dict(os.environ, XDG_CACHE_HOME=cache)
        return run_tests(quarry, sigma, data, rules, goal, env)


def run_tests(quarry, sigma, data, rules, goal, env):
    passed, failed, left_out = 0, [], 0
    for root, _, files in sorted(os.walk(data)):
        if "info.yml" not in files:
            continue
        with open(os.path.join(root, "info.yml"), encoding="utf-8") as f:
            info = yaml.safe_load(f)
        for meta in info.get("rule_metadata") or []:
            rule_id = str(meta.get("id"))
            rule = rules.get(rule_id)
            for test in info.get("regression_tests_info") or []:
                if test.get("type") != "evtx":
                    continue
                if rule is None:
                    left_out += 1
                    continue
                evtx = os.path.join(sigma, test["path"])
                want = int(test.get("match_count") or 1)
                run = subprocess.run([quarry, "-rules", rule, evtx], capture_output=True, text=True, env=env)
                got = sum(1 for line in run.stdout.splitlines() if f'"id":"{rule_id}"' in line)
                if run.returncode == 0 and got >= want:
                    passed += 1
                else:
                    why = run.stderr.strip().splitlines()
                    failed.append(f"{rule_id} {os.path.relpath(rule, sigma)}: {got} detections, want {want}"
                                  f" (status {run.returncode}{'; ' + why[-1] if why else ''})")
    total = passed + len(failed)
    for line in failed:
        print("FAILED", line)
    share = 100.0 * passed / total if total else 100.0
    print(f"regression tests: {passed} of {total} pass ({share:.1f} %, goal {goal:g} %); "
          f"{left_out} left out, their rules not in the rule folders")
    return 0 if share >= goal else 1


if __name__ == "__main__":
    sys.exit(main())
