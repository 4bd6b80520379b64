#!/usr/bin/env python3
"""Reads the results that a stage's runs wrote and fails unless they show
every run there, every test run, and nothing failed:

    python3 scripts/check-results.py FOLDER --expect "NAME ..." [--skips "LINES"]

FOLDER holds, from each run of a gtest program (scripts/test-lib.sh:
gtest_run and in_shards), NAME.expected, the tests that its filter selects,
and one or more NAME.*.xml, gtest's reports of the processes that ran them
(one per shard); from each ctest run, NAME.junit.xml; from each other check,
NAME.passed or NAME.failed; and from each run that cannot be made here,
NAME.skipped, with the reason. A gtest run passes where each expected test
is reported exactly once, none failed and nothing else ran; an empty list (a
filter that matches no test) fails.

A ctest run (scripts/test-lib.sh: ctest_run) also leaves NAME.ctest.json,
every test its build holds, listed with no filter; NAME.gtest-list, the
tests that the gtest programs behind its discovered tests hold; and
NAME.reports/, each gtest process's own report (and, for a discovered test,
its exit status, NAME.reports/TEST.status; for a whole program, a cross
build's, the tests it holds, NAME.reports/TEST.list). It passes where every
test of the build ran exactly once and nothing else, every gtest test was
found by ctest, a whole program's report holds each of its tests, and each
test's two verdicts agree: ctest's (its exit status) and its own report's.
A report that is missing, says failed, or skipped while the exit status is
not 0, fails the test, whatever ctest said.

The runs found must be the expected NAMEs, each once. Every skip, of a test
or of a whole run, must be expected: the LINES of --skips, each
"NAME-PATTERN: REASON-PATTERN" (shell patterns, of the test's name as gtest
reports it, Suite.Test, or of the run's name, and of the reason), or accepted
by name in HEXCONV_ACCEPT_SKIPS (shell patterns, space-separated). Any
other skip fails, printed with its reason; the accepted ones are printed and
written to FOLDER/.accepted.
"""

import fnmatch
import json
import os
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def read_xml(path, problems):
    try:
        return ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        problems.append(f"{path}: unreadable ({error})")
        return None


def reason_of(element):
    """The reason that gtest gives, after the line that names the file."""
    message = element.get("message", "")
    return message.split("\n", 1)[1].strip() if "\n" in message else message.strip()


def read_report(report, name, problems):
    """{test: (result, reason)} of one gtest report, result one of passed,
    failed, skipped; a test reported twice is a problem."""
    results = {}
    root = read_xml(report, problems)
    if root is None:
        return results
    for case in root.iter("testcase"):
        if case.get("status") != "run" or case.get("result") == "suppressed":
            continue
        test = f"{case.get('classname')}.{case.get('name')}"
        if test in results:
            problems.append(f"{name}: {test} reported twice in {report.name}")
        if case.find("failure") is not None:
            results[test] = ("failed", " ".join(reason_of(case.find("failure")).split())[:300])
        elif case.get("result") == "skipped":
            skipped = case.find("skipped")
            results[test] = ("skipped", reason_of(skipped) if skipped is not None else "")
        else:
            results[test] = ("passed", "")
    return results


def check_gtest_run(expected_path, problems, skips):
    """Returns the number of tests of one gtest run; adds its skips."""
    name = expected_path.name[: -len(".expected")]
    expected = [line for line in expected_path.read_text().splitlines() if line]
    if not expected:
        problems.append(f"{expected_path}: the filter matches no test")
        return 0
    reports = sorted(expected_path.parent.glob(f"{name}.*.xml"))
    if not reports:
        problems.append(f"{name}: no report (the program did not run, or wrote none)")
    runs = {}
    for report in reports:
        for test, (result, reason) in read_report(report, name, problems).items():
            runs[test] = runs.get(test, 0) + 1
            if result == "failed":
                problems.append(f"{name}: {test} FAILED ({report.name}): {reason}")
            elif result == "skipped":
                skips.append((name, test, reason))
    for test in expected:
        count = runs.pop(test, 0)
        if count != 1:
            problems.append(f"{name}: {test} ran {count} times, not once")
    for test, count in runs.items():
        problems.append(f"{name}: {test} ran {count} times, but the filter does not select it")
    return len(expected)


def ctest_verdict(case):
    status = case.get("status")
    if status == "run" and case.find("failure") is None:
        return "passed"
    if status == "notrun" and case.find("skipped") is not None:
        return "skipped"
    return status or "without a status"


def gtest_key(test):
    """Where a ctest test's own report is: (file name in NAME.reports, the
    gtest test it runs, or None for a whole program); None for no gtest test."""
    for word in test.get("command", []):
        if word.startswith("--gtest_filter="):
            test_name = word[len("--gtest_filter="):]
            return test_name.replace("/", "%"), test_name
    for prop in test.get("properties", []):
        values = prop["value"] if isinstance(prop["value"], list) else [prop["value"]]
        if prop["name"] == "ENVIRONMENT" and any(v.startswith("GTEST_OUTPUT=") for v in values):
            return test["name"], None
    return None


def check_ctest_run(junit, problems, skips):
    """Returns the number of tests of one ctest run; adds its skips."""
    name = junit.name[: -len(".junit.xml")]
    folder = junit.parent
    root = read_xml(junit, problems)
    if root is None:
        return 0
    cases = {}
    for case in root.iter("testcase"):
        cases.setdefault(case.get("name"), []).append(case)
    try:
        listing = json.loads((folder / f"{name}.ctest.json").read_text())["tests"]
    except (OSError, ValueError, KeyError) as error:
        problems.append(f"{name}: no list of the build's tests ({error})")
        return 0
    if not listing:
        problems.append(f"{name}: the build holds no test")
    discovered = set()
    reports = folder / f"{name}.reports"
    for test in listing:
        ctest_name = test["name"]
        ran = cases.pop(ctest_name, [])
        if len(ran) != 1:
            problems.append(f"{name}: {ctest_name} ran {len(ran)} times under ctest, not once")
            continue
        verdict = ctest_verdict(ran[0])
        if verdict not in ("passed", "skipped"):
            problems.append(f"{name}: {ctest_name} {verdict}")
            continue
        key = gtest_key(test)
        if key is None:  # not a gtest program: its exit status alone
            if verdict == "skipped":
                skips.append((name, ctest_name, "skipped by ctest"))
            continue
        file_name, test_name = key
        report = reports / f"{file_name}.xml"
        if not report.exists():
            problems.append(f"{name}: {ctest_name} wrote no report of its own (ctest: {verdict})")
            continue
        results = read_report(report, name, problems)
        if test_name is None:  # a whole program (a cross build's, Windows' too): its report
            listed = reports / f"{file_name}.list"
            if not listed.exists():
                problems.append(f"{name}: no list of {ctest_name}'s tests")
            else:
                wanted = listed.read_text().split()
                for missing in sorted(set(wanted) - set(results)):
                    problems.append(f"{name}: {missing} is in {ctest_name}, but not in its report")
                for extra in sorted(set(results) - set(wanted)):
                    problems.append(f"{name}: {extra} is in {ctest_name}'s report, but not in its list")
            if not results:
                problems.append(f"{name}: {ctest_name}'s report holds no test")
            for gtest_name, (result, reason) in results.items():
                if result == "failed":
                    problems.append(f"{name}: {gtest_name} FAILED in its report, though"
                                    f" {ctest_name} exited with status 0: {reason}")
                elif result == "skipped":
                    skips.append((name, gtest_name, reason))
            continue
        discovered.add(test_name)
        result, reason = results.pop(test_name, ("not in its report", ""))
        for other in results:
            problems.append(f"{name}: {other} in the report of {test_name}")
        status_file = reports / f"{file_name}.status"
        status = status_file.read_text().strip() if status_file.exists() else "unknown"
        if status != "0":
            problems.append(f"{name}: {test_name} exited with status {status}, though its report"
                            f" says {result} (ctest: {verdict})")
        elif result == "failed":
            problems.append(f"{name}: {test_name} FAILED in its report, though it exited with"
                            f" status 0 (ctest: {verdict}): {reason}")
        elif result != verdict:
            problems.append(f"{name}: {test_name} {result} in its report, {verdict} by ctest")
        elif result == "skipped":
            skips.append((name, test_name, reason))
    for ctest_name in cases:
        problems.append(f"{name}: {ctest_name} ran, but the build holds no such test")
    gtest_list = folder / f"{name}.gtest-list"
    for test_name in gtest_list.read_text().split() if gtest_list.exists() else []:
        if test_name not in discovered:
            problems.append(f"{name}: {test_name} is in its program, but ctest did not run it")
    return len(listing)


def main():
    args = sys.argv[1:]
    if len(args) not in (3, 5) or args[1] != "--expect" or (len(args) == 5 and args[3] != "--skips"):
        sys.exit(__doc__)
    folder = pathlib.Path(args[0])
    expected_runs = args[2].split()
    expected_skips = []
    for line in (args[4] if len(args) == 5 else "").splitlines():
        if line.strip():
            test, _, reason = line.strip().partition(": ")
            expected_skips.append((test, reason))
    accept = os.environ.get("HEXCONV_ACCEPT_SKIPS", "").split()
    problems = []
    found = []
    skips = []  # (run, test or run, reason)
    tests = 0
    for expected in sorted(folder.glob("*.expected")):
        found.append(expected.name[: -len(".expected")])
        tests += check_gtest_run(expected, problems, skips)
    for junit in sorted(folder.glob("*.junit.xml")):
        found.append(junit.name[: -len(".junit.xml")])
        tests += check_ctest_run(junit, problems, skips)
    for report in sorted(folder.glob("*.xml")):
        name = report.name.split(".")[0]
        if not report.name.endswith(".junit.xml") and not (folder / f"{name}.expected").exists():
            problems.append(f"{report}: a report without the list of its run's tests")
    for passed in sorted(folder.glob("?*.passed")):
        found.append(passed.name[: -len(".passed")])
    for failed in sorted(folder.glob("?*.failed")):
        found.append(failed.name[: -len(".failed")])
        problems.append(f"{failed.stem}: failed (status {failed.read_text().strip()})")
    for skip in sorted(folder.glob("*.skipped")):
        run = skip.name[: -len(".skipped")] or folder.name  # .skipped: the whole stage
        if run != folder.name:
            found.append(run)
        skips.append((run, run, skip.read_text().strip()))
    for name in expected_runs:
        if found.count(name) != 1:
            problems.append(f"{name}: {found.count(name)} results of this run, not one")
    for name in sorted(set(found) - set(expected_runs)):
        problems.append(f"{name}: results of a run that the stage does not name")
    accepted = []
    for run, test, reason in skips:
        if any(fnmatch.fnmatchcase(test, t) and fnmatch.fnmatchcase(reason, r)
               for t, r in expected_skips):
            continue
        if any(fnmatch.fnmatchcase(test, pattern) for pattern in accept):
            accepted.append(f"{test} ({reason})")
        else:
            problems.append(f"{run}: {test} SKIPPED, which is not expected here: {reason}")
    for problem in problems:
        print(f"RESULTS: {problem}")
    if problems:
        sys.exit(f"RESULTS: {len(problems)} problem(s) in {folder}")
    for skip in accepted:
        print(f"results: accepted by HEXCONV_ACCEPT_SKIPS: {skip}")
    (folder / ".accepted").write_text("".join(f"{skip}\n" for skip in accepted))
    print(f"results: {len(found)} runs, {tests} tests, each run once and passed or skipped"
          f" ({len(skips)} skipped, "
          + (f"{len(accepted)} of them accepted, not expected)" if accepted else "each expected)"))


if __name__ == "__main__":
    main()
