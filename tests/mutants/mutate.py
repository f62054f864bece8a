#!/usr/bin/env python3
"""The mutation check: shows that the test suite catches real faults.

Copies the tracked files into a scratch folder, configures and builds them
once with the test preset, checks that the suite passes, then applies each
mutant of mutants.txt alone: incremental build, the suite, the file put
back. A mutant the suite still passes with is a survivor. The exit status
is 0 only when every mutant applied, compiled and was killed.

Run through run.sh; see CONTRIBUTING.md and the head of mutants.txt.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LIST = os.path.join(HERE, "mutants.txt")
BINARY_DIR = os.path.join("build", "default")   # the test preset's binaryDir
FIELDS = ("file", "fault", "expect")


class Mutant:
    def __init__(self, ident, line):
        self.id = ident
        self.line = line
        self.file = self.fault = self.expect = None
        self.original = None
        self.replacement = None


def parse_list(path):
    """The mutants of the list, or a list of errors."""
    mutants, errors = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    current, block, text = None, None, []
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (os.path.relpath(path, TOP), number)
        if block is not None:
            if line in ("--- replacement", "--- end"):
                if block == "original":
                    current.original = "".join(l + "\n" for l in text)
                else:
                    current.replacement = "".join(l + "\n" for l in text)
                if line == "--- replacement":
                    if block != "original":
                        errors.append("%s: a second '--- replacement'" % where)
                    block, text = "replacement", []
                else:
                    if block != "replacement":
                        errors.append("%s: '--- end' without '--- replacement'" % where)
                    block, current = None, None
            else:
                text.append(line)
            continue
        if line.strip() == "" or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        rest = rest.strip()
        if word == "mutant":
            if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9.-]*", rest):
                errors.append("%s: bad mutant id %r" % (where, rest))
            current = Mutant(rest, number)
            mutants.append(current)
        elif current is None:
            errors.append("%s: %r outside a mutant" % (where, line))
        elif word in FIELDS:
            setattr(current, word, rest)
        elif line == "--- original":
            block, text = "original", []
        else:
            errors.append("%s: unknown line %r" % (where, line))
    if block is not None:
        errors.append("%s: mutant %s has no '--- end'" % (os.path.relpath(path, TOP), current.id))
    seen = set()
    for m in mutants:
        where = "%s:%d (%s)" % (os.path.relpath(path, TOP), m.line, m.id)
        if m.id in seen:
            errors.append("%s: id used twice" % where)
        seen.add(m.id)
        for field in FIELDS:
            if not getattr(m, field):
                errors.append("%s: no '%s' line" % (where, field))
        if m.original is None or m.replacement is None:
            errors.append("%s: no original and replacement text" % where)
        elif m.original.strip() == "":
            errors.append("%s: empty original text" % where)
        elif m.original == m.replacement:
            errors.append("%s: the replacement is the original" % where)
    return mutants, errors


def line_start_matches(text, original):
    """Offsets where original occurs as whole lines."""
    found, at = [], text.find(original)
    while at >= 0:
        if at == 0 or text[at - 1] == "\n":
            found.append(at)
        at = text.find(original, at + 1)
    return found


def applies(m, top, tracked):
    """Why the mutant no longer applies to the tree at top, or None."""
    if m.file not in tracked:
        return "%s is not a tracked file" % m.file
    with open(os.path.join(top, m.file), encoding="utf-8") as f:
        text = f.read()
    count = len(line_start_matches(text, m.original))
    if count != 1:
        return "its original text is found %d times in %s, not once" % (count, m.file)
    return None


def tracked_files(top):
    out = subprocess.run(["git", "-C", top, "ls-files", "-z"], check=True,
                         stdout=subprocess.PIPE).stdout
    return [p for p in out.decode().split("\0") if p]


def copy_tree(top, files, dest):
    """Copies the files that differ, so that a kept folder rebuilds little."""
    for rel in files:
        src = os.path.join(top, rel)
        if not os.path.isfile(src):
            continue   # deleted in the work tree, not yet in the index
        dst = os.path.join(dest, rel)
        if os.path.isfile(dst):
            with open(src, "rb") as a, open(dst, "rb") as b:
                if a.read() == b.read():
                    continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(src, dst)
        shutil.copymode(src, dst)


def write_fresh(path, text):
    """Writes the text and gives the file a time later than any build output."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    now = time.time_ns()
    os.utime(path, ns=(now, now))


def run(cmd, cwd, log, timeout=None):
    with open(log, "w") as out:
        try:
            return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write("\n(no end after %d seconds)\n" % timeout)
            return -1


def tail(path, count):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-count:])


def failed_tests(src):
    log = os.path.join(src, BINARY_DIR, "Testing", "Temporary", "LastTestsFailed.log")
    if not os.path.isfile(log):
        return []
    with open(log) as f:
        # "number:name", a parameterised test's name followed by "  # GetParam() = ..."
        return [l.partition(":")[2].split("  #")[0].strip() for l in f if l.strip()]


def expected_tests(expect):
    """A ctest regular expression of the test names an expect line gives
    (Suite.Test, or a suite alone), or an empty text when it names none."""
    names = re.findall(r"\b([A-Z][A-Za-z0-9]+(?:\.[A-Z][A-Za-z0-9]+)?)\b", expect or "")
    names = [n for n in names if "." in n or n.endswith(("Test", "Tests", "Cli", "Threads",
                                                        "Runs", "Programs", "Reader",
                                                        "Readers", "Scripts"))]
    return "|".join(re.escape(n) for n in dict.fromkeys(names))


def main():
    parser = argparse.ArgumentParser(
        description="Apply each mutant of tests/mutants/mutants.txt to a scratch copy of the "
                    "tree and check that the test suite fails with it.")
    parser.add_argument("ids", nargs="*", help="run only these mutants (default: all)")
    parser.add_argument("--dir", help="scratch folder, kept afterwards and reused by later "
                                      "runs (default: a new temporary one, removed at the end)")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1,
                        help="parallel build and test jobs (default: the number of CPUs)")
    parser.add_argument("--timeout", type=int, default=60,
                        help="seconds one test may take (default: 60)")
    parser.add_argument("--list", action="store_true", help="print the mutants and stop")
    parser.add_argument("--budget", type=int, default=0,
                        help="seconds the whole check may take, the unchanged tree's build "
                             "and run included (default: no bound); the mutants are then "
                             "taken in an order "
                             "that starts at a place set by the tree's commit, and those "
                             "left when the time is up are listed as not run")
    parser.add_argument("--check", action="store_true",
                        help="only check that every mutant still applies")
    args = parser.parse_args()

    mutants, errors = parse_list(LIST)
    if errors:
        for e in errors:
            print("BAD LIST: " + e)
        return 2
    if args.list:
        for m in mutants:
            print("%-30s %s: %s" % (m.id, m.file, m.fault))
        return 0
    tracked = set(tracked_files(TOP))
    stale = [(m, applies(m, TOP, tracked)) for m in mutants]
    stale = [(m, why) for m, why in stale if why]
    for m, why in stale:
        print("DOES NOT APPLY: %s: %s" % (m.id, why))
    unknown = [i for i in args.ids if i not in {m.id for m in mutants}]
    for i in unknown:
        print("UNKNOWN MUTANT: %s" % i)
    if stale or unknown:
        return 1
    if args.check:
        print("all %d mutants apply" % len(mutants))
        return 0
    chosen = [m for m in mutants if not args.ids or m.id in args.ids]
    if args.budget > 0 and chosen:
        # A bounded run checks a different part of the list at each commit,
        # so that commit after commit every mutant is run.
        head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=TOP, capture_output=True,
                              text=True).stdout.strip()
        first = int(head[:8], 16) % len(chosen) if head else 0
        chosen = chosen[first:] + chosen[:first]

    started = time.monotonic()
    scratch = args.dir or tempfile.mkdtemp(prefix="mutants.")
    scratch = os.path.abspath(scratch)
    src = os.path.join(scratch, "src")
    logs = os.path.join(scratch, "logs")
    os.makedirs(src, exist_ok=True)
    os.makedirs(logs, exist_ok=True)
    copy_tree(TOP, sorted(tracked), src)
    build = ["cmake", "--build", "--preset", "test", "-j", str(args.jobs)]
    # The comparison with ffmpeg's zimg (a minute of ffmpeg runs) and the
    # colour converters over every 10-bit colour (minutes on few cores)
    # guard against no mutant the shorter tests miss: they are left out of
    # the mutants' runs.
    test = ["ctest", "--preset", "test", "-j", str(args.jobs), "--timeout", str(args.timeout),
            "--stop-on-failure", "-E", "ZscaleCompare|ColourVariantsExhaustive"]
    print("scratch tree: %s" % src)

    status = 0
    try:
        # The unchanged tree first: it must build and pass, or no kill means anything.
        step = time.monotonic()
        for cmd, name in ((["cmake", "--preset", "test"], "configure"), (build, "build"),
                          (test, "test")):
            log = os.path.join(logs, "unchanged.%s.log" % name)
            if run(cmd, src, log) != 0:
                print(tail(log, 30))
                print("FAILED: the unchanged tree does not %s (log: %s)" % (name, log))
                return 2
        print("unchanged tree: built and passed in %.0f s" % (time.monotonic() - step))

        results = []
        not_run = []
        mutants_started = time.monotonic()
        for m in chosen:
            if args.budget > 0 and results:
                mean = (time.monotonic() - mutants_started) / len(results)
                if time.monotonic() - started + mean > args.budget:
                    not_run.append(m)
                    continue
            path = os.path.join(src, m.file)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            at = line_start_matches(original, m.original)[0]
            step = time.monotonic()
            write_fresh(path, original[:at] + m.replacement + original[at + len(m.original):])
            try:
                blog = os.path.join(logs, m.id + ".build.log")
                tlog = os.path.join(logs, m.id + ".test.log")
                if run(build, src, blog) != 0:
                    outcome, detail = "NO BUILD", ""
                    print(tail(blog, 20))
                else:
                    # The tests the mutant's expect line names first, alone:
                    # most mutants fall to one of them in seconds. Only if
                    # none fails does the whole suite run.
                    rc = 0
                    named = expected_tests(m.expect)
                    if named:
                        rc = run(test + ["-R", named], src, tlog, timeout=args.timeout * 10)
                    if rc == 0:
                        # A whole-run bound as well, should a hang escape the
                        # per-test timeout.
                        rc = run(test, src, tlog, timeout=args.timeout * 10)
                    if rc == 0:
                        outcome, detail = "SURVIVED", ""
                    else:
                        failed = failed_tests(src)
                        outcome = "killed"
                        detail = (failed[0] + (" (+%d)" % (len(failed) - 1) if len(failed) > 1
                                               else "")) if failed else "ctest status %d" % rc
            finally:
                write_fresh(path, original)
            seconds = time.monotonic() - step
            results.append((m, outcome, detail, seconds))
            print("%-8s %-30s %5.1f s  %s" % (outcome, m.id, seconds, detail), flush=True)
    finally:
        if not args.dir:
            shutil.rmtree(scratch, ignore_errors=True)

    width = max(len(m.id) for m, _, _, _ in results)
    print()
    print("%-*s  %-8s  %7s  %s" % (width, "mutant", "result", "seconds", "first failing test"))
    for m, outcome, detail, seconds in results:
        print("%-*s  %-8s  %7.1f  %s" % (width, m.id, outcome, seconds, detail))
    killed = sum(1 for r in results if r[1] == "killed")
    print()
    print("%d of %d mutants killed; total %.0f s with %d jobs" %
          (killed, len(results), time.monotonic() - started, args.jobs))
    if not_run:
        print("not run within the budget of %d s (%d): %s" %
              (args.budget, len(not_run), " ".join(m.id for m in not_run)))
    for m, outcome, _, _ in results:
        if outcome == "SURVIVED":
            print("SURVIVED: %s (%s): %s; expected to be caught by %s" %
                  (m.id, m.file, m.fault, m.expect))
            status = 1
        elif outcome == "NO BUILD":
            print("DOES NOT COMPILE: %s (%s): fix the mutant in tests/mutants/mutants.txt" %
                  (m.id, m.file))
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
