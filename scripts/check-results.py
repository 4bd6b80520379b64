#!/usr/bin/env python3
"""Reads the results that a stage's tests wrote and fails unless they show
every test run, and none failed:

    python3 scripts/check-results.py FOLDER [--may-be-empty]

FOLDER holds, from each run of a gtest program (scripts/test.sh: gtest_run
and in_shards), NAME.expected, the tests that its filter selects, and one or
more NAME.*.xml, gtest's reports of the processes that ran them (one per
shard); and from each ctest run, NAME.junit.xml. A gtest run passes where
each expected test is reported exactly once, none failed and nothing else
ran; an empty list (a filter that matches no test) fails. A ctest run passes
where it ran at least one test and every test passed or was skipped. A
folder with no results fails, unless --may-be-empty.
"""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def read_xml(path, problems):
    try:
        return ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        problems.append(f"{path}: unreadable ({error})")
        return None


def check_gtest_run(expected_path, problems):
    """Returns (tests run, tests skipped) of one gtest run."""
    name = expected_path.name[: -len(".expected")]
    expected = [line for line in expected_path.read_text().splitlines() if line]
    if not expected:
        problems.append(f"{expected_path}: the filter matches no test")
        return 0, 0
    reports = sorted(expected_path.parent.glob(f"{name}.*.xml"))
    if not reports:
        problems.append(f"{name}: no report (the program did not run, or wrote none)")
    runs = {}
    skipped = 0
    for report in reports:
        root = read_xml(report, problems)
        if root is None:
            continue
        for case in root.iter("testcase"):
            if case.get("status") != "run" or case.get("result") == "suppressed":
                continue
            test = f"{case.get('classname')}.{case.get('name')}"
            runs[test] = runs.get(test, 0) + 1
            if case.find("failure") is not None:
                message = case.find("failure").get("message", "").splitlines()[:1]
                problems.append(f"{name}: {test} FAILED ({report.name}): {' '.join(message)}")
            elif case.get("result") == "skipped":
                skipped += 1
    for test in expected:
        count = runs.pop(test, 0)
        if count != 1:
            problems.append(f"{name}: {test} ran {count} times, not once")
    for test, count in runs.items():
        problems.append(f"{name}: {test} ran {count} times, but the filter does not select it")
    return len(expected), skipped


def check_ctest_run(path, problems):
    root = read_xml(path, problems)
    if root is None:
        return 0, 0
    cases = list(root.iter("testcase"))
    if not cases:
        problems.append(f"{path.name}: ctest ran no test")
    skipped = 0
    for case in cases:
        status = case.get("status")
        if status == "notrun" and case.find("skipped") is not None:
            skipped += 1
        elif status != "run" or case.find("failure") is not None:
            problems.append(f"{path.name}: {case.get('name')} {status or 'without a status'}")
    return len(cases), skipped


def main():
    args = sys.argv[1:]
    may_be_empty = "--may-be-empty" in args
    folders = [pathlib.Path(arg) for arg in args if arg != "--may-be-empty"]
    if len(folders) != 1:
        sys.exit(__doc__)
    folder = folders[0]
    problems = []
    runs = tests = skipped = 0
    for expected in sorted(folder.glob("**/*.expected")):
        count, skips = check_gtest_run(expected, problems)
        runs, tests, skipped = runs + 1, tests + count, skipped + skips
    for junit in sorted(folder.glob("**/*.junit.xml")):
        count, skips = check_ctest_run(junit, problems)
        runs, tests, skipped = runs + 1, tests + count, skipped + skips
    for report in sorted(folder.glob("**/*.xml")):
        name = report.name.split(".")[0]
        if not report.name.endswith(".junit.xml") and not (report.parent / f"{name}.expected").exists():
            problems.append(f"{report}: a report without the list of its run's tests")
    if runs == 0 and not may_be_empty:
        problems.append(f"{folder}: no test results")
    for problem in problems:
        print(f"RESULTS: {problem}")
    if problems:
        sys.exit(f"RESULTS: {len(problems)} problem(s) in {folder}")
    print(f"results: {runs} runs, {tests} tests, each run once and passed or skipped"
          f" ({skipped} skipped)")


if __name__ == "__main__":
    main()
