"""Shared use: two runs saving one spreadsheet at once (exactly one saves, the old
sheet survives whole), two runs on one ledger (each walks on a tree stack of its
own), and a ledger whose index and account file come from two different builds.

The overlap is made certain with the test build glqv-faults, which holds the first
run at a chosen host call (GLQV_FAULT_HOLD) until the second has finished."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402

SANITIZED = os.environ.get("GLQV_SANITIZED") == "1"
TIMEOUT = 60 if SANITIZED else 20
LEDGER_FILES = ("GLACCT.DAT", "GLATREE.DAT")
NAME = "BUDGET"
BUSY = "Spreadsheet file C:\\%s.QV is being saved by another program - can't continue" % NAME

START = ["Y", ""]
JOB1 = ["1", NAME, "", "N", "1000", "1999", "N"]
JOB2 = ["2", NAME, "", "N", "Y", "2", "E", "0"]
JOB3 = ["3", NAME, "", "N", "1", "Y", "Y", "N", "1000", "9999", "N"]
JOBS = {"1": JOB1, "2": JOB2, "3": JOB3}
OLDBAK = b'>A1:"older backup\r\n' + b"\x1a" * 108
# The fault build on a file system without locks: the host's lock and its second
# kind both refused as unsupported, so that the runs lock by lock files.
NOLOCKS = "lock:*:1+,ofdlock:*:1+"
NOFLOCK = "lock:*:1+"


def full(job, name=None):
    """The whole run: start-up, the job (under another sheet name if given), 0 at the menu."""
    job = [name if (name and a == NAME) else a for a in job]
    return gt.answers(*(START + job + ["0"]))


def snapshot(directory):
    out = {}
    for f in sorted(os.listdir(directory)):
        with open(os.path.join(directory, f), "rb") as h:
            out[f] = h.read()
    return out


class Shared(unittest.TestCase):
    """The sample ledger, the old spreadsheet (function 1) and each job's new one,
    made by runs alone."""

    @classmethod
    def setUpClass(cls):
        gt.need(gt.GLQV, gt.FAULTS, os.path.join(gt.EXAMPLES, "GLACCT.DAT"))
        cls.base = gt.scratchdir("gs")
        ref = os.path.join(cls.base, "ref")
        os.mkdir(ref)
        cls.ledger(ref)
        rc, out = cls.alone(ref, full(JOB1))
        with open(os.path.join(ref, NAME + ".QV"), "rb") as f:
            cls.oldqv = f.read()
        cls.newqv = {}
        for label, job in JOBS.items():
            d = os.path.join(cls.base, "ref" + label)
            os.mkdir(d)
            cls.ledger(d)
            with open(os.path.join(d, NAME + ".QV"), "wb") as f:
                f.write(cls.oldqv)
            cls.alone(d, full(job))
            with open(os.path.join(d, NAME + ".QV"), "rb") as f:
                cls.newqv[label] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    @staticmethod
    def ledger(directory):
        for f in LEDGER_FILES:
            shutil.copyfile(os.path.join(gt.EXAMPLES, f), os.path.join(directory, f))

    @classmethod
    def alone(cls, directory, stdin):
        rc, out, err = gt.run(stdin=stdin, cwd=directory, env={"GLQV_DRIVES": "C=" + directory}, timeout=TIMEOUT)
        text = (out + err).decode("latin-1")
        if rc != 0:
            raise AssertionError("a run alone failed (%d):\n%s" % (rc, text[-2000:]))
        return rc, text

    def setUp(self):
        self.top = gt.scratchdir("gs")
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def fresh(self):
        d = os.path.join(self.top, "w")
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        self.ledger(d)
        with open(os.path.join(d, NAME + ".QV"), "wb") as f:
            f.write(self.oldqv)
        with open(os.path.join(d, NAME + ".BAK"), "wb") as f:
            f.write(OLDBAK)
        return d

    def env(self, d, **more):
        env = dict(os.environ, GLQV_DRIVES="C=" + d)
        if not gt.WINDOWS:
            # (The Windows build's temporary directory is Windows' own; TMPDIR is Wine's.)
            env["TMPDIR"] = self.tmp
        for k in ("GLQV_FAULT", "GLQV_FAULT_HOLD", "GLQV_FAULT_HOLD_FILE"):
            env.pop(k, None)
        env.update(more)
        return env

    def start(self, binary, d, stdin, **more):
        """Starts a run reading its answers from a file."""
        answers = tempfile.TemporaryFile(dir=self.top)
        answers.write(stdin)
        answers.seek(0)
        with answers:
            return subprocess.Popen(gt.RUNNER + [binary], stdin=answers, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, cwd=d, env=self.env(d, **more))

    def finish(self, proc):
        try:
            out, _ = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("a run did not end")
        return proc.returncode, out.decode("latin-1")

    def held(self, d, hold, first, second, names=(NAME, NAME), faults=None, second_faults=None):
        """Runs `first` in the fault build held at the host call `hold`, runs `second`
        to its end meanwhile, then lets the first go on. Both (status, output).
        `faults` is the first run's GLQV_FAULT; with `second_faults` the second run is
        the fault build too, with that GLQV_FAULT."""
        holdfile = os.path.join(self.top, "held")
        more = {"GLQV_FAULT": faults} if faults else {}
        p1 = self.start(gt.FAULTS, d, full(first, names[0]), GLQV_FAULT_HOLD=hold, GLQV_FAULT_HOLD_FILE=holdfile,
                        **more)
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(holdfile):
            if p1.poll() is not None or time.monotonic() > deadline:
                rc, out = self.finish(p1)
                self.fail("the first run was never held at %s (%d):\n%s" % (hold, rc, out[-1500:]))
            time.sleep(0.005)
        try:
            if second_faults:
                second_run = self.start(gt.FAULTS, d, full(second, names[1]), GLQV_FAULT=second_faults)
            else:
                second_run = self.start(gt.GLQV, d, full(second, names[1]))
            second_result = self.finish(second_run)
            self.during = set(os.listdir(d))  # what the first run holds is still there
        finally:
            os.remove(holdfile)
        return self.finish(p1), second_result


class TwoRunsOneSheet(Shared):
    """A second run saving the spreadsheet while the first is inside its save stops
    with the message before it changes any file; the first saves, and the old sheet
    is its .BAK, byte for byte."""

    # Where the first run is held, the second run's function, and whether the
    # second finds the spreadsheet being saved: while the first's .$$$ is written
    # and flushed, once the old sheet is renamed to .BAK, and once the new one has
    # its name too (no .QV exists in between) it is; once the renames are done and
    # only the directory is being flushed, the second saves after the first.
    # An extraction as the second run finds the sheet being saved too, also
    # between the renames, when no .QV exists, rather than missing.
    CASES = [
        ("sync:%s.$$$:1" % NAME, "3", "2", True),
        ("rename:%s.*:1" % NAME, "1", "3", True),
        ("rename:%s.*:1" % NAME, "3", "2", True),
        ("rename:%s.*:2" % NAME, "3", "1", True),
        ("rename:%s.*:2" % NAME, "1", "2", True),
        ("syncdir:*:1", "2", "3", False),
    ]
    # The same where the file system has no locks (the fault build's), both runs
    # alike, or the second with its locks working: the lock file holds. A lock file
    # holds the name until the first run's very end, past its directory's flush.
    UNLOCKED = [
        ("sync:%s.$$$:1" % NAME, "3", "2", True, NOLOCKS, NOLOCKS),
        ("rename:%s.*:2" % NAME, "1", "3", True, NOLOCKS, NOLOCKS),
        ("rename:%s.*:1" % NAME, "3", "1", True, NOLOCKS, None),
        ("rename:%s.*:2" % NAME, "3", "1", True, NOFLOCK, NOFLOCK),
        ("syncdir:*:1", "2", "3", True, NOLOCKS, NOLOCKS),
    ]

    def test_exactly_one_saves(self):
        cases = [c + (None, None) for c in self.CASES] + self.UNLOCKED
        for hold, first, second, busy, faults, second_faults in cases:
            for attempt in range(3 if faults is None else 1):
                with self.subTest(hold=hold, first=first, second=second, faults=faults, second_faults=second_faults,
                                  attempt=attempt):
                    d = self.fresh()
                    (rc1, out1), (rc2, out2) = self.held(d, hold, JOBS[first], JOBS[second], faults=faults,
                                                         second_faults=second_faults)
                    self.assertEqual(rc1, 0, out1[-1500:])
                    snap = snapshot(d)
                    if busy:
                        self.assertEqual(rc2, 1, out2[-1500:])
                        self.assertEqual(out2.rstrip("\r\n").rsplit("\r\n", 1)[-1], BUSY, out2[-1500:])
                        self.assertEqual(snap.get(NAME + ".QV"), self.newqv[first], "the saved sheet is not whole")
                        self.assertEqual(snap.get(NAME + ".BAK"), self.oldqv, "the old sheet is not the .BAK")
                        self.assertIn("TREESTAK.TMP", self.during, "the second run deleted the first's tree stack")
                        if hold.startswith("sync:"):
                            self.assertIn(NAME + ".$$$", self.during, "the second run deleted the first's .$$$")
                    else:
                        self.assertEqual(rc2, 0, out2[-1500:])
                        self.assertEqual(snap.get(NAME + ".QV"), self.newqv[second])
                        self.assertEqual(snap.get(NAME + ".BAK"), self.newqv[first])
                    self.assertEqual(sorted(snap), sorted(LEDGER_FILES + (NAME + ".BAK", NAME + ".QV")))
                    for f in LEDGER_FILES:
                        with open(os.path.join(gt.EXAMPLES, f), "rb") as h:
                            self.assertEqual(snap[f], h.read(), f)
                    self.assertEqual(os.listdir(self.tmp), [], "a tree stack was left behind")

    def extraction_of(self, sheet):
        """What function 2 alone makes of the sheet."""
        d = os.path.join(self.top, "alone")
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        self.ledger(d)
        with open(os.path.join(d, NAME + ".QV"), "wb") as f:
            f.write(sheet)
        self.alone(d, full(JOB2))
        with open(os.path.join(d, NAME + ".QV"), "rb") as f:
            return f.read()

    def test_an_extraction_reads_only_what_it_holds(self):
        """An extraction held where it takes the sheet's lock, while a template job
        saves: the extraction then reads the template's sheet, as if the two had run
        one after the other; it never saves what it read of the older sheet."""
        for faults in (None, NOLOCKS):
            with self.subTest(faults=faults):
                d = self.fresh()
                hold = ("lock:%s.$$$:1" if faults is None else "ofdlock:%s.$$$:1") % NAME
                (rc1, out1), (rc2, out2) = self.held(d, hold, JOB2, JOB3, faults=faults,
                                                     second_faults=faults)
                self.assertEqual((rc1, rc2), (0, 0), out1[-800:] + out2[-800:])
                snap = snapshot(d)
                self.assertEqual(snap.get(NAME + ".BAK"), self.newqv["3"])
                self.assertEqual(snap.get(NAME + ".QV"), self.extraction_of(self.newqv["3"]))
                self.assertEqual(sorted(snap), sorted(LEDGER_FILES + (NAME + ".BAK", NAME + ".QV")))

    def whole(self, sheet):
        """TRUE when the sheet is one a run makes whole: the old sheet or the template's,
        each with any cells of extractions into column E after its rows."""
        if sheet is None or len(sheet) % 128 or not sheet.rstrip(b"\x1a").endswith(b"\r\n"):
            return False
        lines = [line for line in sheet.rstrip(b"\x1a").split(b"\r\n") if not re.match(rb">E\d+:/F\$", line)]
        return any(lines == base.rstrip(b"\x1a").split(b"\r\n") for base in (self.oldqv, self.newqv["3"]))

    def test_a_storm_of_writers(self):
        """Two to sixteen runs of the three functions started together on one sheet,
        with the host's locks and without any: every run saves or says the sheet is
        being saved, and the sheet and its backup are whole after every storm."""
        seed = int(os.environ.get("GLQV_SEED") or random.randrange(1 << 30))
        print("test_shared: storm seed %d" % seed, file=sys.stderr)
        rng = random.Random(seed)
        for faults in (None, NOLOCKS):
            for writers in (2, 5, 16) if not SANITIZED else (2, 4):
                with self.subTest(faults=faults, writers=writers):
                    d = self.fresh()
                    jobs = [rng.choice("123") for _ in range(writers)]
                    more = {"GLQV_FAULT": faults} if faults else {}
                    procs = [self.start(gt.FAULTS, d, full(JOBS[job]), **more) for job in jobs]
                    results = [self.finish(p) for p in procs]
                    for rc, out in results:
                        self.assertIn(rc, (0, 1), out[-1500:])
                        if rc == 1:
                            self.assertIn(BUSY, out, out[-1500:])
                    snap = snapshot(d)
                    self.assertTrue(any(rc == 0 for rc, _ in results), "no run saved")
                    self.assertTrue(self.whole(snap.get(NAME + ".QV")), "a torn sheet")
                    self.assertTrue(self.whole(snap.get(NAME + ".BAK")), "a torn or lost backup")
                    self.assertEqual(sorted(snap), sorted(LEDGER_FILES + (NAME + ".BAK", NAME + ".QV")))
                    self.assertEqual(os.listdir(self.tmp), [])

    def test_runs_started_together(self):
        """Without a hold the runs overlap or follow each other; either way every
        sheet on disk is whole, and a run that did not save says why."""
        outcomes = {}
        for attempt in range(12):
            with self.subTest(attempt=attempt):
                d = self.fresh()
                procs = [self.start(gt.GLQV, d, full(job)) for job in (JOB1, JOB3)]
                (rc1, out1), (rc3, out3) = [self.finish(p) for p in procs]
                for rc, out in ((rc1, out1), (rc3, out3)):
                    self.assertIn(rc, (0, 1), out[-1500:])
                    if rc == 1:
                        self.assertIn(BUSY, out, out[-1500:])
                snap = snapshot(d)
                qv, bak = snap.get(NAME + ".QV"), snap.get(NAME + ".BAK")
                self.assertNotIn(NAME + ".$$$", snap)
                self.assertNotIn("TREESTAK.TMP", snap)
                self.assertEqual(os.listdir(self.tmp), [])
                saved = [label for label, rc in (("1", rc1), ("3", rc3)) if rc == 0]
                self.assertTrue(saved, "neither run saved:\n" + out1[-800:] + out3[-800:])
                if len(saved) == 1:
                    self.assertEqual(qv, self.newqv[saved[0]])
                    self.assertEqual(bak, self.oldqv)
                else:  # one after the other: the later one's backup is the earlier one's sheet
                    self.assertIn((qv, bak), ((self.newqv["1"], self.newqv["3"]), (self.newqv["3"], self.newqv["1"])))
                key = "both saved" if len(saved) == 2 else "one saved"
                outcomes[key] = outcomes.get(key, 0) + 1
        print("test_shared: runs started together: %r" % sorted(outcomes.items()), file=sys.stderr)


class TwoRunsOneLedger(Shared):
    """Two runs on one ledger writing different sheets give the bytes each gives
    alone: the second walks on a stack of its own in the temporary directory."""

    def test_each_run_has_its_own_tree_stack(self):
        for first, second in (("3", "1"), ("1", "3"), ("3", "3")):
            with self.subTest(first=first, second=second):
                d = self.fresh()
                os.remove(os.path.join(d, NAME + ".QV"))
                for name in ("FIRST", "SECOND"):
                    with open(os.path.join(d, name + ".QV"), "wb") as f:
                        f.write(self.oldqv)
                # Held with its stack in use, at the first block of its output.
                hold = "blockwrite:FIRST.$$$:1"
                (rc1, out1), (rc2, out2) = self.held(d, hold, JOBS[first], JOBS[second], names=("FIRST", "SECOND"))
                self.assertEqual((rc1, rc2), (0, 0), out1[-800:] + out2[-800:])
                snap = snapshot(d)
                self.assertEqual(snap["FIRST.QV"], self.newqv[first])
                self.assertEqual(snap["SECOND.QV"], self.newqv[second])
                self.assertNotIn("TREESTAK.TMP", snap)
                self.assertEqual(os.listdir(self.tmp), [])


class MixedLedgerPair(unittest.TestCase):
    """An index of one build with the account file of another: every function stops
    with its account-file message, status 1, and the old sheet unchanged."""

    def test_each_function_stops(self):
        gt.need(gt.GLQV, gt.LEDGER)
        top = gt.scratchdir("gm")
        self.addCleanup(shutil.rmtree, top, True)
        one, two, d = (os.path.join(top, x) for x in ("one", "two", "w"))
        gt.build_ledger(one, [gt.account(a, "Acct %s" % a, (1, 2, 3, 4, 5, 6)) for a in ("1000", "1010", "2000")])
        gt.build_ledger(two, [gt.account(a, "Acct %s" % a, (1, 2, 3, 4, 5, 6)) for a in ("1000", "1020", "2000")])
        sheet = b">A1:/F21000\r\n>A2:/F21010\r\n/X>A1:>A1:\r\n" + b"\x1a" * 90
        cases = [("1", JOB1, "Can't read data from account file"),
                 ("2", JOB2, "Fatal Error in GLACCT.DAT"),
                 ("3", JOB3, "Can't read data from account file")]
        for label, job, message in cases:
            with self.subTest(function=label):
                shutil.rmtree(d, ignore_errors=True)
                os.mkdir(d)
                shutil.copyfile(os.path.join(one, "GLATREE.DAT"), os.path.join(d, "GLATREE.DAT"))
                shutil.copyfile(os.path.join(two, "GLACCT.DAT"), os.path.join(d, "GLACCT.DAT"))
                with open(os.path.join(d, NAME + ".QV"), "wb") as f:
                    f.write(sheet)
                rc, out, err = gt.run(stdin=full(job), cwd=d, env={"GLQV_DRIVES": "C=" + d}, timeout=TIMEOUT)
                text = (out + err).decode("latin-1")
                self.assertEqual(rc, 1, text[-1500:])
                self.assertIn(message, text.rstrip("\r\n").rsplit("\r\n", 1)[-1], text[-1500:])
                self.assertEqual(sorted(os.listdir(d)), sorted(LEDGER_FILES + (NAME + ".QV",)))
                with open(os.path.join(d, NAME + ".QV"), "rb") as f:
                    self.assertEqual(f.read(), sheet)


if __name__ == "__main__":
    gt.main()
