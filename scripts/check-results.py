#!/usr/bin/env python3
"""Reads the results that a stage's runs wrote and fails unless they show
every run there, every test run, and nothing failed:

    python3 scripts/check-results.py FOLDER --expect "NAME ..."

FOLDER holds, from each run of a gtest program (scripts/test-lib.sh:
gtest_run and in_shards), NAME.expected, the tests that its filter selects,
and one or more NAME.*.xml, gtest's reports of the processes that ran them
(one per shard); from each ctest run, NAME.junit.xml; from each other check,
NAME.passed or NAME.failed; and from each run that cannot be made here,
NAME.skipped, with the reason. A gtest run passes where each expected test
is reported exactly once, none failed and nothing else ran; an empty list (a
filter that matches no test) fails. A ctest run passes where it ran at least
one test and every test passed or was skipped. The runs found must be the
expected NAMEs, each once.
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
    if len(args) != 3 or args[1] != "--expect":
        sys.exit(__doc__)
    folder = pathlib.Path(args[0])
    expected_runs = args[2].split()
    problems = []
    found = []
    tests = skipped = 0
    for expected in sorted(folder.glob("*.expected")):
        found.append(expected.name[: -len(".expected")])
        count, skips = check_gtest_run(expected, problems)
        tests, skipped = tests + count, skipped + skips
    for junit in sorted(folder.glob("*.junit.xml")):
        found.append(junit.name[: -len(".junit.xml")])
        count, skips = check_ctest_run(junit, problems)
        tests, skipped = tests + count, skipped + skips
    for report in sorted(folder.glob("*.xml")):
        name = report.name.split(".")[0]
        if not report.name.endswith(".junit.xml") and not (folder / f"{name}.expected").exists():
            problems.append(f"{report}: a report without the list of its run's tests")
    for passed in sorted(folder.glob("?*.passed")):
        found.append(passed.name[: -len(".passed")])
    for failed in sorted(folder.glob("?*.failed")):
        found.append(failed.name[: -len(".failed")])
        problems.append(f"{failed.stem}: failed (status {failed.read_text().strip()})")
    skipped_runs = []
    for skip in sorted(folder.glob("?*.skipped")):
        found.append(skip.name[: -len(".skipped")])
        skipped_runs.append(f"{skip.stem} ({skip.read_text().strip()})")
    for name in expected_runs:
        if found.count(name) != 1:
            problems.append(f"{name}: {found.count(name)} results of this run, not one")
    for name in sorted(set(found) - set(expected_runs)):
        problems.append(f"{name}: results of a run that the stage does not name")
    for problem in problems:
        print(f"RESULTS: {problem}")
    if problems:
        sys.exit(f"RESULTS: {len(problems)} problem(s) in {folder}")
    print(f"results: {len(found)} runs, {tests} tests, each run once and passed or skipped"
          f" ({skipped} skipped)" + (f"; runs skipped: {', '.join(skipped_runs)}" if skipped_runs else ""))


if __name__ == "__main__":
    main()
