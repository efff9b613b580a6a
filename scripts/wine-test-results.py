#!/usr/bin/env python3
"""Reads the Windows tests' results for scripts/windows-tests.sh.

  unstarted BUILD JUNIT     prints a ctest -R expression naming the tests of
                            that run whose program did not start (nothing if
                            none): failed, no result file of their own, and no
                            test of theirs began
  summary BUILD GROUP...    prints the counts of tests and test processes over
                            every run of the groups, names the flaky ones, and
                            exits 1 when a test process failed in its last run

A ctest test runs a few GoogleTest suites in one Wine process and leaves their
results in the file named by its --gtest_output argument; ctest's own JUnit
file (BUILD/wine-results-GROUP.xml, then -again1.xml, -again2.xml for the runs
of the tests that did not start) tells how each process ended.
"""
import glob
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# GoogleTest prints this before each test it runs.
TEST_BEGAN = "[ RUN      ]"


def result_files(build):
    """The result file of each ctest test, by test name."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    files = {}
    for test in json.loads(listing)["tests"]:
        workdir = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), build)
        for arg in test.get("command", []):
            if arg.startswith("--gtest_output=xml:"):
                files[test["name"]] = os.path.join(workdir, arg[len("--gtest_output=xml:"):])
    return files


def cases(junit):
    """(name, failed, output) of each ctest test of one run."""
    if not os.path.exists(junit):
        return []
    out = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        failed = case.get("status") != "run" or case.find("failure") is not None
        output = case.findtext("system-out") or ""
        out.append((case.get("name"), failed, output))
    return out


def ctest_expression(names):
    escaped = [re.sub(r"([^A-Za-z0-9_ ])", r"\\\1", n) for n in names]
    return "^(" + "|".join(escaped) + ")$"


def unstarted(build, junit):
    files = result_files(build)
    names = [name for name, failed, output in cases(junit)
             if failed and not os.path.exists(files.get(name, "")) and TEST_BEGAN not in output]
    for name in names:
        print(f"windows tests: {name} did not start; it runs again", file=sys.stderr)
    if names:
        print(ctest_expression(names))


def summary(build, groups):
    total = failed = skipped = 0
    for path in glob.glob(os.path.join(build, "tests", "results", "*.xml")):
        for case in ET.parse(path).getroot().iter("testcase"):
            total += 1
            if case.find("failure") is not None:
                failed += 1
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                skipped += 1
    first = {}  # name: (failed, output) of its first run
    last = {}   # name: failed in its last run
    for group in groups:
        runs = [os.path.join(build, f"wine-results-{group}.xml")]
        runs += [os.path.join(build, f"wine-results-{group}-again{n}.xml") for n in (1, 2)]
        for junit in runs:
            for name, did_fail, output in cases(junit):
                first.setdefault(name, (did_fail, output))
                last[name] = did_fail
    failed_processes = sorted(n for n, f in last.items() if f)
    flaky = sorted(n for n, f in last.items() if not f and first[n][0])
    for name in flaky:
        print(f"windows tests: {name} did not start at first, then passed; its first run's output:")
        print(first[name][1] or "(none)")
    flaky_text = f", {len(flaky)} flaky" + (": " + ", ".join(flaky) if flaky else "")
    print(f"windows tests under wine: {total} run, {total - failed - skipped} passed, {failed} failed, "
          f"{skipped} skipped ({len(last)} test processes, {len(failed_processes)} failed{flaky_text})")
    for name in failed_processes:
        print(f"windows tests: failed: {name}")
    return 1 if failed_processes or failed or not last else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "unstarted":
        unstarted(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) >= 4 and sys.argv[1] == "summary":
        return summary(sys.argv[2], sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
