"""Shared helpers for the end-to-end tests: the binaries, scratch directories,
scripted runs and sample ledgers.

Settings (environment): GLQV_BUILD, the build directory holding the programs;
GLQV_EXE, the programs' file name ending (".exe" for the Windows build); and
GLQV_RUNNER, a command that runs them (such as tools/wine-run and its prefix),
split at blanks and put in front of every program run."""
import csv
import io
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.environ.get("GLQV_SOURCE") or os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("GLQV_BUILD") or os.path.join(SOURCE, "build"))
EXE = os.environ.get("GLQV_EXE", "")
RUNNER = shlex.split(os.environ.get("GLQV_RUNNER", ""))
WINDOWS = EXE == ".exe"
GLQV = os.path.join(BUILD, "glqv" + EXE)
FAULTS = os.path.join(BUILD, "glqv-faults" + EXE)
LEDGER = os.path.join(BUILD, "glqv-ledger" + EXE)
CONVERT = os.path.join(BUILD, "glqv-convert" + EXE)
EXAMPLES = os.path.join(SOURCE, "examples")

CSV_HEADER = (["account", "name", "monthtodate", "quartertodate", "yeartodate",
               "prevmonthtodate", "prevquartertodate", "prevyeartodate"]
              + ["budget%d" % k for k in range(1, 13)])


def answers(*lines):
    """The scripted input for a run: one line per question."""
    return "".join(line + "\n" for line in lines).encode("latin-1")


# The exit status by which a test script tells CTest that it was skipped.
SKIPPED = 77


def main():
    """Runs the module's tests as unittest.main() does, then ends with status 1 when
    one failed, SKIPPED when none failed but some were skipped (each listed with its
    reason, so that CTest shows the whole as skipped), else 0."""
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        print("%d of the cases were skipped:" % len(result.skipped), file=sys.stderr)
        for test, reason in result.skipped:
            print("  skipped %s: %s" % (test.id() if hasattr(test, "id") else test, reason), file=sys.stderr)
        sys.exit(SKIPPED)
    sys.exit(0)


def run(binary=None, stdin=b"", cwd=None, env=None, timeout=30, args=()):
    """Runs the program (with the arguments) on scripted input; returns (status,
    output bytes, error bytes).
    The locale is C (bytes pass through the console as they are) unless `env` names
    another."""
    full_env = dict(os.environ)
    full_env.pop("GLQV_DRIVES", None)
    full_env["LC_ALL"] = "C"
    if env:
        full_env.update(env)
    for attempt in range(3):
        proc = subprocess.run(RUNNER + [binary or GLQV] + list(args), input=stdin, cwd=cwd, env=full_env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        # Every program of ours says something before it fails; a runner (Wine on a
        # loaded machine) that failed to start it says nothing at all, and nothing
        # was done: that start is tried again.
        if not RUNNER or proc.returncode == 0 or proc.stdout or proc.stderr:
            break
        print("glqvtest: %s did not start under %s (status %d); starting it again"
              % (os.path.basename(binary or GLQV), RUNNER[0], proc.returncode), file=sys.stderr)
    return proc.returncode, proc.stdout, proc.stderr


def winpath(path):
    """A host path as a Windows program under Wine names it: Wine's Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def lines_of(output):
    """The console output split at CR LF into texts (latin-1)."""
    return output.decode("latin-1").split("\r\n")


def write_csv(path, rows):
    """Writes a chart of accounts: rows of (account, name, six amounts, twelve budgets)."""
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(CSV_HEADER)
        for row in rows:
            w.writerow(row)


def account(number, name="", amounts=(0,) * 6, budgets=(0,) * 12):
    """One CSV row."""
    return [str(number), name] + [str(a) for a in amounts] + [str(b) for b in budgets]


def build_ledger(directory, rows, order=None):
    """Builds GLACCT.DAT and GLATREE.DAT in the directory from CSV rows with glqv-ledger."""
    os.makedirs(directory, exist_ok=True)
    src = os.path.join(directory, "accounts.csv")
    write_csv(src, rows)
    cmd = [LEDGER, "build", src, directory]
    if order:
        cmd[2:2] = ["--order", order]
    proc = subprocess.run(RUNNER + cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("glqv-ledger failed: %r" % proc.stderr)
    os.remove(src)
    return directory


def posix_only(case):
    """Leaves a test (or a class of them) out of the run against the Windows build:
    signals, terminals and strace belong to the POSIX host. Elsewhere it is as it was."""
    if not WINDOWS:
        return case
    if isinstance(case, type):
        for name in list(vars(case)):
            if name.startswith("test"):
                setattr(case, name, None)  # not callable: the loader passes it over
        return case
    return None


def need(*paths):
    """Skips the test when a binary it needs is not built, or the program that runs
    the binaries is not installed."""
    for p in paths:
        if not os.path.exists(p):
            raise unittest.SkipTest("%s is not built" % os.path.basename(p))
    if RUNNER and paths:
        if _runner_missing is None:
            probe = subprocess.run(RUNNER + ["cmd.exe", "/c", "exit"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
            globals()["_runner_missing"] = probe.stderr.decode("latin-1").strip() if probe.returncode == 127 else ""
        if _runner_missing:
            raise unittest.SkipTest(_runner_missing)


_runner_missing = None  # why the runner cannot run, once asked ("" when it can)


def scratchdir(prefix="gq", parent=None):
    """A fresh directory (mode 0700, as mkdtemp makes it) in the temporary directory
    or `parent`, whose name is a DOS name of 8 characters: the prefix and random
    letters and digits. The program shows it under that name, whatever names stand
    beside it (a long name's alias could clash with a neighbour's)."""
    parent = parent or tempfile.gettempdir()
    chars = "abcdefghijklmnopqrstuvwxyz0123456789"
    pick = random.SystemRandom()
    for _ in range(100):
        path = os.path.join(parent, prefix + "".join(pick.choice(chars) for _ in range(8 - len(prefix))))
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise FileExistsError("no free scratch name in %s" % parent)


_DOSNAME = re.compile(r"^[A-Za-z0-9$%'\-_@~`!(){}^#&]{1,8}(\.[A-Za-z0-9$%'\-_@~`!(){}^#&]{1,3})?$")


def dosform(path):
    """The DOS form ("C:\\TMP\\GQ1A2B3C") the program gives a start directory of the
    POSIX host whose every part is a DOS name; None for any other (an alias, or too
    long), which a test that needs it skips."""
    parts = [p for p in os.path.realpath(path).split("/") if p]
    if WINDOWS or not all(_DOSNAME.match(p) for p in parts):
        return None
    form = "C:\\" + "\\".join(p.upper() for p in parts)
    return form if len(form) <= 67 else None


class Scratch(unittest.TestCase):
    """A test case with its own scratch directory, removed afterwards."""

    def setUp(self):
        self.dir = scratchdir()

    def dos(self, *parts):
        """The DOS form of the scratch directory (or of a directory below it, by
        its DOS names) as the program shows it when started there; skips the test
        when the temporary directory's path has no plain DOS form."""
        form = dosform(self.dir)
        if form is None:
            self.skipTest("the scratch directory %s has no plain DOS form" % self.dir)
        return "\\".join([form] + [p.upper() for p in parts])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()
