"""Faults and interruptions: a full disk at every block of a job's output and of the
tree stack, each rename of the save failing, and signals at random moments of a
budget template job (through a pipe, and a few runs under a pseudo-terminal), and
every way out at the points of a save. Whatever happens, the earlier spreadsheet
survives whole, no stop but SIGKILL leaves the run's .$$$ or tree stack, and the
ledger files are never touched.

Runs the test build glqv-faults (GLQV_FAULT="kind:pattern:k"). The interruption
seed is printed; set GLQV_SEED to repeat a run. Against the Windows build the
cases of signals, terminals and strace are left out."""
import os
import random
import re
import select
import shutil
import signal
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

START = ["Y", ""]
JOB1 = ["1", NAME, "", "N", "1000", "1999", "N"]
JOB2 = ["2", NAME, "", "N", "Y", "2", "E", "0"]
JOB3 = ["3", NAME, "", "N", "1", "Y", "Y", "N", "1000", "9999", "N"]
OLDBAK = b'>A1:"older backup\r\n' + b"\x1a" * 108


def full(job):
    """The whole run: start-up, the job, 0 at the menu."""
    return gt.answers(*(START + job + ["0"]))


def jobonly(job):
    """Start-up and the job; the input ends at the next menu (no closing of files)."""
    return gt.answers(*(START + job))


def sample_ledger(directory):
    for f in LEDGER_FILES:
        shutil.copyfile(os.path.join(gt.EXAMPLES, f), os.path.join(directory, f))


def snapshot(directory):
    """Every file of the directory (not recursive) with its bytes."""
    out = {}
    for f in sorted(os.listdir(directory)):
        p = os.path.join(directory, f)
        if os.path.isfile(p):
            with open(p, "rb") as h:
                out[f] = h.read()
        else:
            out[f] = None
    return out


def runin(directory, stdin, fault=None, report=None, binary=None):
    """Runs the faults build in `directory` mapped as C:; (status, output text)."""
    env = {"GLQV_DRIVES": "C=" + directory}
    if fault:
        env["GLQV_FAULT"] = fault
    if report:
        env["GLQV_FAULT_REPORT"] = report
    rc, out, err = gt.run(binary or gt.FAULTS, stdin=stdin, cwd=directory, env=env, timeout=TIMEOUT)
    return rc, (out + err).decode("latin-1")


def counts(report):
    """The "kind pattern count" lines of a fault report as {(kind, pattern): count}."""
    out = {}
    if os.path.exists(report):
        with open(report, encoding="latin-1") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3:
                    out[(parts[0], " ".join(parts[1:-1]))] = int(parts[-1])
    return out


class Fixture(unittest.TestCase):
    """Builds once: the old spreadsheet (function 1 on the sample) and the new one of
    each job, from clean runs."""

    @classmethod
    def setUpClass(cls):
        gt.need(gt.GLQV, gt.FAULTS, os.path.join(gt.EXAMPLES, "GLACCT.DAT"))
        cls.base = gt.scratchdir("gf")
        ref = os.path.join(cls.base, "ref")
        os.mkdir(ref)
        sample_ledger(ref)
        rc, out = runin(ref, full(JOB1))
        if rc != 0 or not os.path.exists(os.path.join(ref, NAME + ".QV")):
            raise AssertionError("clean function 1 run failed (%d):\n%s" % (rc, out[-2000:]))
        with open(os.path.join(ref, NAME + ".QV"), "rb") as f:
            cls.oldqv = f.read()
        cls.newqv = {}
        for label, job in (("1", JOB1), ("2", JOB2), ("3", JOB3)):
            d = os.path.join(cls.base, "ref" + label)
            os.mkdir(d)
            sample_ledger(d)
            with open(os.path.join(d, NAME + ".QV"), "wb") as f:
                f.write(cls.oldqv)
            rc, out = runin(d, full(job))
            if rc != 0:
                raise AssertionError("clean function %s run failed (%d):\n%s" % (label, rc, out[-2000:]))
            with open(os.path.join(d, NAME + ".QV"), "rb") as f:
                cls.newqv[label] = f.read()
        with open(os.path.join(gt.EXAMPLES, "GLACCT.DAT"), "rb") as f:
            cls.acct = f.read()
        with open(os.path.join(gt.EXAMPLES, "GLATREE.DAT"), "rb") as f:
            cls.tree = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.top = gt.scratchdir("gf")
        self.report = os.path.join(self.top, "report.txt")

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def fresh(self, label="w"):
        """A scratch directory with the sample ledger, the old spreadsheet and an older backup."""
        d = os.path.join(self.top, label)
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        sample_ledger(d)
        with open(os.path.join(d, NAME + ".QV"), "wb") as f:
            f.write(self.oldqv)
        with open(os.path.join(d, NAME + ".BAK"), "wb") as f:
            f.write(OLDBAK)
        return d

    def count(self, directory, stdin, kind, pattern):
        """How many calls of the kind on files matching the pattern a clean run makes."""
        if os.path.exists(self.report):
            os.remove(self.report)
        rc, out = runin(directory, stdin, fault="%s:%s:1000000" % (kind, pattern), report=self.report)
        got = counts(self.report)
        self.assertIn((kind, pattern), got, "no report line for %s %s:\n%s" % (kind, pattern, out[-1500:]))
        return got[(kind, pattern)]

    def assertUntouched(self, directory, files, out):
        """The old spreadsheet, its backup and the ledger are as before; no .$$$ is left."""
        snap = snapshot(directory)
        self.assertNotIn(NAME + ".$$$", snap, out[-1500:])
        self.assertEqual(snap.get(NAME + ".QV"), self.oldqv, "the old .QV changed\n" + out[-1500:])
        self.assertEqual(snap.get(NAME + ".BAK"), OLDBAK, "the old .BAK changed")
        for f, data in files.items():
            self.assertEqual(snap.get(f), data, f + " changed")


class DiskFull(Fixture):
    """Every block write of a job's .$$$ output failing in turn, its flush to the disk
    and its close."""

    def check_job(self, label, job):
        d = self.fresh()
        ledger = {"GLACCT.DAT": self.acct, "GLATREE.DAT": self.tree}
        n = self.count(d, full(job), "blockwrite", NAME + ".$$$")
        self.assertGreaterEqual(n, 1)
        faults = ["blockwrite:%s.$$$:%d" % (NAME, k) for k in range(1, n + 1)]
        faults.append("close:%s.$$$:1" % NAME)
        faults.append("sync:%s.$$$:1:ENOSPC" % NAME)
        for fault in faults:
            with self.subTest(function=label, fault=fault):
                d = self.fresh()
                rc, out = runin(d, full(job), fault=fault)
                self.assertIn("Disk space exceeded on C:\\", out, out[-1500:])
                self.assertEqual(rc, 1, out[-1500:])
                self.assertUntouched(d, ledger, out)
                self.assertNotIn("TREESTAK.TMP", os.listdir(d))

    def test_function1(self):
        self.check_job("1", JOB1)

    def test_function2(self):
        self.check_job("2", JOB2)

    def test_function3(self):
        self.check_job("3", JOB3)


class WriteRefused(Fixture):
    """A block write or the flush of the .$$$ refused for another reason than a full
    disk: the message names the file and the host's reason; the files are left as
    after a full disk."""

    FULL = "Disk space exceeded on C:\\"
    CAUSES = [
        ("ENOSPC", FULL),
        ("EIO", "Can't write C:\\%s.$$$: Input/output error - can't continue" % NAME),
        ("EROFS", "Can't write C:\\%s.$$$: the disk is read-only - can't continue" % NAME),
    ]

    def test_each_cause(self):
        ledger = {"GLACCT.DAT": self.acct, "GLATREE.DAT": self.tree}
        n = self.count(self.fresh(), full(JOB3), "blockwrite", NAME + ".$$$")
        # The first block, the last (sent by the flush), and the flush itself.
        calls = ["blockwrite:%s.$$$:1" % NAME, "blockwrite:%s.$$$:%d" % (NAME, n), "sync:%s.$$$:1" % NAME]
        cases = [(call + ":" + reason, message) for call in calls for reason, message in self.CAUSES]
        cases.append(("sync:%s.$$$:1" % NAME, self.CAUSES[1][1]))  # a flush's own failure: an I/O error
        for fault, message in cases:
            with self.subTest(fault=fault):
                d = self.fresh()
                rc, out = runin(d, full(JOB3), fault=fault)
                self.assertEqual(rc, 1, out[-1500:])
                self.assertEqual(out.rstrip("\r\n").rsplit("\r\n", 1)[-1], message)
                self.assertUntouched(d, ledger, out)
                self.assertNotIn("TREESTAK.TMP", os.listdir(d))


class TreeStackFull(Fixture):
    """Every block write of the tree stack failing in turn, on a left-leaning tree 100
    nodes deep (seven stack blocks), pushes and the write-back of pops alike."""

    def test_every_stack_block(self):
        gt.need(gt.LEDGER)
        ledger = os.path.join(self.top, "deep")
        rows = [gt.account(1000 + i, "Account %d" % i, (i, 0, 0, 0, 0, 0)) for i in range(99, -1, -1)]
        gt.build_ledger(ledger, rows, order="input")
        files = {}
        for f in LEDGER_FILES:
            with open(os.path.join(ledger, f), "rb") as h:
                files[f] = h.read()

        def prepared():
            d = self.fresh()
            for f, data in files.items():
                with open(os.path.join(d, f), "wb") as h:
                    h.write(data)
            return d

        n = self.count(prepared(), jobonly(JOB1), "blockwrite", "TREESTAK.TMP")
        self.assertGreaterEqual(n, 3, "a walk 100 nodes deep should write several stack blocks")
        for k in range(1, n + 1):
            with self.subTest(k=k):
                d = prepared()
                rc, out = runin(d, full(JOB1), fault="blockwrite:TREESTAK.TMP:%d" % k)
                self.assertIn("Out of Disk Space for Tree Stack file", out, out[-1500:])
                self.assertEqual(rc, 1, out[-1500:])
                self.assertUntouched(d, files, out)


class RenameFails(Fixture):
    """Each rename of the save failing in turn."""

    def test_each_rename(self):
        d = self.fresh()
        n = self.count(d, full(JOB3), "rename", NAME + ".*")
        self.assertEqual(n, 2, "saving over a spreadsheet renames twice")
        expect = {1: "Fatal error renaming C:\\%s.QV to C:\\%s.BAK" % (NAME, NAME),
                  2: "Fatal error renaming C:\\%s.$$$ to C:\\%s.QV" % (NAME, NAME)}
        for k in (1, 2):
            with self.subTest(k=k):
                d = self.fresh()
                rc, out = runin(d, full(JOB3), fault="rename:%s.*:%d" % (NAME, k))
                self.assertIn(expect[k], out, out[-1500:])
                self.assertEqual(rc, 1)
                snap = snapshot(d)
                self.assertNotIn(NAME + ".$$$", snap)
                self.assertIn(self.oldqv, (snap.get(NAME + ".QV"), snap.get(NAME + ".BAK")),
                              "the old spreadsheet is lost")
                self.assertEqual(snap["GLACCT.DAT"], self.acct)
                self.assertEqual(snap["GLATREE.DAT"], self.tree)


    def test_failed_directory_flush(self):
        """The renames are done: the new sheet is in place and the old one is the .BAK,
        and the message says so; the run stops with status 1."""
        cases = [(True, "Fatal error flushing C:\\ to the disk: C:\\%s.QV is the new spreadsheet, "
                        "C:\\%s.BAK the previous one" % (NAME, NAME)),
                 (False, "Fatal error flushing C:\\ to the disk: C:\\%s.QV is the new spreadsheet" % NAME)]
        for old, message in cases:
            with self.subTest(old=old):
                d = self.fresh()
                if not old:
                    os.remove(os.path.join(d, NAME + ".QV"))
                rc, out = runin(d, full(JOB3), fault="syncdir:*:1")
                self.assertEqual(rc, 1, out[-1500:])
                self.assertEqual(out.rstrip("\r\n").rsplit("\r\n", 1)[-1], message)
                snap = snapshot(d)
                self.assertEqual(snap.get(NAME + ".QV"), self.newqv["3"])
                self.assertEqual(snap.get(NAME + ".BAK"), self.oldqv if old else OLDBAK)
                self.assertNotIn(NAME + ".$$$", snap)
                self.assertNotIn("TREESTAK.TMP", snap)


LEDGER_FAULTS = os.path.join(gt.BUILD, "glqv-ledger-faults" + gt.EXE)
BUILDER_KINDS = ("create", "blockwrite", "blockread", "close", "rename", "delete", "sync", "syncdir")


def builder(args, env=None, timeout=TIMEOUT):
    """Runs the builder's fault build; (status, error text)."""
    full = dict(os.environ)
    for k in ("GLQV_FAULT", "GLQV_FAULT_REPORT", "GLQV_FAULT_KILL", "GLQV_FAULT_HOLD", "GLQV_FAULT_HOLD_FILE"):
        full.pop(k, None)
    full.update(env or {})
    proc = subprocess.run(gt.RUNNER + [LEDGER_FAULTS] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=full, timeout=timeout)
    return proc.returncode, (proc.stdout + proc.stderr).decode("utf-8", "replace")


@gt.posix_only
class BuilderPair(unittest.TestCase):
    """The builder replaces the pair together: every one of its host calls failing in
    turn, and the builder ended at once before each of its calls (every prefix of its
    recorded calls), leave the old pair or the new one once the next run (of the
    builder or of glqv) has completed or undone the half-done replacement; two builders
    at once leave one build's whole pair; a job that starts during a build opens the
    new pair; glqv on a read-only ledger cannot complete a replacement and says so."""

    @classmethod
    def setUpClass(cls):
        gt.need(gt.LEDGER, LEDGER_FAULTS, gt.GLQV)
        cls.base = tempfile.mkdtemp(prefix="glqv-pair-")
        cls.csv = {}
        cls.pair = {}
        charts = {"old": [gt.account(1000 + 10 * i, "Old %d" % i, (i, 0, 0, 0, 0, 0)) for i in range(5)],
                  "new": [gt.account(1005 + 10 * i, "New %d" % i, (i + 1, 0, 0, 0, 0, 0)) for i in range(9)],
                  "other": [gt.account(2000 + i, "Other %d" % i) for i in range(3)]}
        for label, rows in charts.items():
            cls.csv[label] = os.path.join(cls.base, label + ".csv")
            gt.write_csv(cls.csv[label], rows)
            d = os.path.join(cls.base, "ref-" + label)
            os.mkdir(d)
            rc, err = builder(["build", cls.csv[label], d])
            if rc != 0:
                raise AssertionError("clean build failed: " + err)
            cls.pair[label] = snapshot(d)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, ignore_errors=True)

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="glqv-pair-", dir=self.base)

    def fresh(self, label, files):
        d = os.path.join(self.top, label)
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)
        for f, data in files.items():
            with open(os.path.join(d, f), "wb") as h:
                h.write(data)
        return d

    def settle(self, d, by):
        """The next run in the directory: the builder's dump, or glqv opening the ledger."""
        half = any(f.endswith(".BAK") for f in os.listdir(d))
        if by == "builder":
            rc, err = builder(["dump", d])
            text = err
            line = "the ledger files in %s were left half replaced by an interrupted build" % d
        else:
            rc, out = runin(d, gt.answers("Y", "", "0"))
            text = out
            line = "An interrupted rebuild of the General Ledger files on C:\\ was completed"
        self.assertEqual(half, line in text, text[-1500:])
        return rc, text

    def assertOneBuild(self, d, allowed, context):
        snap = snapshot(d)
        self.assertIn(snap, [self.pair[a] for a in allowed], "a mixed or torn pair: %r\n%s"
                      % (sorted(snap), context[-1500:]))

    def test_every_host_call_failing(self):
        d = self.fresh("count", self.pair["old"])
        report = os.path.join(self.top, "report.txt")
        builder(["build", self.csv["new"], d], {"GLQV_FAULT": ",".join("%s:*:1000000" % k for k in BUILDER_KINDS),
                                                 "GLQV_FAULT_REPORT": report})
        calls = counts(report)
        self.assertGreaterEqual(calls[("rename", "*")], 4)
        runs = 0
        for kind in BUILDER_KINDS:
            for k in range(1, calls[(kind, "*")] + 1):
                with self.subTest(kind=kind, k=k):
                    d = self.fresh("w", self.pair["old"])
                    rc, err = builder(["build", self.csv["new"], d], {"GLQV_FAULT": "%s:*:%d" % (kind, k)})
                    runs += 1
                    if rc == 0:
                        self.assertEqual(snapshot(d), self.pair["new"], err)
                        continue
                    self.assertEqual(rc, 1, err)
                    # A failed read stops in the record layer ("ERROR DR AT IP ...").
                    self.assertTrue(err.lstrip().startswith("glqv-ledger: " if kind != "blockread" else "ERROR DR"), err)
                    if "the old files are kept" in err or "cannot write the ledger files" in err:
                        self.assertEqual({f: v for f, v in snapshot(d).items() if f.endswith(".DAT")},
                                         self.pair["old"], err)
                    self.settle(d, ("builder", "glqv")[k % 2])
                    self.assertOneBuild(d, ("old", "new"), err)
        self.assertGreater(runs, 20)

    def test_a_crash_before_every_host_call(self):
        for start in ("old", None):
            outcomes = set()
            for k in range(1, 1000):
                with self.subTest(over=start, k=k):
                    d = self.fresh("w", self.pair[start] if start else {})
                    rc, err = builder(["build", self.csv["new"], d], {"GLQV_FAULT_KILL": str(k)})
                    if rc == 0:
                        self.assertEqual(snapshot(d), self.pair["new"])
                        break
                    self.assertEqual(rc, 137, err)
                    by = "glqv" if start and k % 2 else "builder"
                    self.settle(d, by)
                    snap = snapshot(d)
                    if not start and not snap:
                        outcomes.add("none")
                        continue
                    self.assertOneBuild(d, ("old", "new") if start else ("new",), err)
                    outcomes.add("old" if start and snap == self.pair["old"] else "new")
            self.assertEqual(outcomes, {"old" if start else "none", "new"})

    def test_two_builders_at_once(self):
        for round in range(12):
            with self.subTest(round=round):
                d = self.fresh("w", self.pair["old"])
                procs = [subprocess.Popen(gt.RUNNER + [gt.LEDGER, "build", self.csv[label], d],
                                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                         for label in ("new", "other")]
                results = [(p.wait(timeout=TIMEOUT * 3), p.stderr.read().decode()) for p in procs]
                for p in procs:
                    p.stdout.close()
                    p.stderr.close()
                self.assertEqual([r[0] for r in results], [0, 0], results)
                self.assertOneBuild(d, ("new", "other"), repr(results))

    def test_a_job_started_during_a_build_reads_the_new_pair(self):
        ref = self.fresh("ref", self.pair["new"])
        rc, out = runin(ref, full(JOB1))
        self.assertEqual(rc, 0, out[-1500:])
        with open(os.path.join(ref, NAME + ".QV"), "rb") as f:
            want = f.read()
        d = self.fresh("w", self.pair["old"])
        holdfile = os.path.join(self.top, "held")
        env = dict(os.environ, GLQV_FAULT_HOLD="rename:*:3", GLQV_FAULT_HOLD_FILE=holdfile)
        build = subprocess.Popen(gt.RUNNER + [LEDGER_FAULTS, "build", self.csv["new"], d], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            for _ in range(2000):
                if os.path.exists(holdfile):
                    break
                time.sleep(0.005)
            self.assertTrue(os.path.exists(holdfile), "the build never reached its renames")
            self.assertIn("GLACCT.BAK", os.listdir(d))
            job = subprocess.Popen(gt.RUNNER + [gt.GLQV], cwd=d, env=dict(os.environ, GLQV_DRIVES="C=" + d, LC_ALL="C"),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(0.5)
            self.assertIsNone(job.poll(), "the job did not wait for the build")
            os.remove(holdfile)
            out, _ = job.communicate(full(JOB1), timeout=TIMEOUT)
            self.assertEqual(build.wait(timeout=TIMEOUT), 0)
        finally:
            if build.poll() is None:
                build.kill()
                build.wait()
            build.stdout.close()
            build.stderr.close()
        self.assertEqual(job.returncode, 0, out[-1500:])
        with open(os.path.join(d, NAME + ".QV"), "rb") as f:
            self.assertEqual(f.read(), want)

    def test_a_read_only_ledger_half_replaced(self):
        if not hasattr(os, "geteuid"):
            self.skipTest("a POSIX host")
        # The state of a build stopped after its first renames: the old pair as .BAK,
        # the new files whole.
        d = self.fresh("w", self.pair["old"])
        for f in ("GLACCT", "GLATREE"):
            os.rename(os.path.join(d, f + ".DAT"), os.path.join(d, f + ".BAK"))
            with open(os.path.join(d, f + ".$$$"), "wb") as h:
                h.write(self.pair["new"][f + ".DAT"])
        before = snapshot(d)
        preexec = None
        if os.geteuid() == 0:
            for p in (self.base, self.top, d):
                os.chmod(p, 0o755)

            def preexec():
                os.setgid(65534)
                os.setuid(65534)
        os.chmod(d, 0o555)
        try:
            proc = subprocess.run([gt.GLQV], input=gt.answers("Y", "", "0"), cwd=d, preexec_fn=preexec,
                                  env=dict(os.environ, GLQV_DRIVES="C=" + d, LC_ALL="C"),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
        except (PermissionError, subprocess.SubprocessError) as e:
            self.skipTest("the build cannot be run as the user nobody here (to make the directory read-only "
                          "for it): %s" % e)
        finally:
            os.chmod(d, 0o755)
        out = proc.stdout.decode("latin-1")
        self.assertEqual(proc.returncode, 1, out[-1500:])
        last = out.rstrip("\r\n").rsplit("\r\n", 1)[-1]
        self.assertTrue(last.startswith("The General Ledger files on C:\\ are half replaced by an interrupted "
                                        "rebuild that cannot be completed here ("), last)
        self.assertTrue(last.endswith(") - can't continue"), last)
        self.assertEqual(snapshot(d), before)


@gt.posix_only
class Flushes(Fixture):
    """Under strace: the new files reach the disk before they take their names, and
    the directory after the renames, for the program, the ledger builder and the
    converter; files that were only read, and the tree stack, are never flushed."""

    SYSCALLS = "openat,open,creat,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"

    def trace(self, argv, cwd, env, stdin=b""):
        """The run's (call, path...) events in order: ("fsync", path), ("rename", old, new)."""
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        log = os.path.join(self.top, "strace.txt")
        # The leak checker of a sanitized build cannot run under a tracer.
        env = dict(env, ASAN_OPTIONS=(env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
        proc = subprocess.run([strace, "-f", "-qq", "-o", log, "-e", "trace=" + self.SYSCALLS] + argv,
                              input=stdin, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT * 3)
        if proc.returncode != 0 and not os.path.exists(log):
            self.skipTest("strace could not run the program here")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("latin-1")[-1500:])
        call = re.compile(r'^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
        opened, events = {}, []
        with open(log, encoding="latin-1") as f:
            for line in f:
                m = call.match(line)
                if not m or int(m.group(4)) < 0:
                    continue
                pid, name, args, result = m.group(1), m.group(2), m.group(3), int(m.group(4))
                paths = [os.path.join(cwd, p) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', args)]
                if name in ("openat", "open", "creat") and paths:
                    opened[(pid, result)] = paths[0]
                elif name in ("fsync", "fdatasync"):
                    events.append(("fsync", opened.get((pid, int(args.split(",")[0])), "?")))
                elif name.startswith("rename") and len(paths) == 2:
                    events.append(("rename", paths[0], paths[1]))
                elif name.startswith("unlink") and paths:
                    events.append(("unlink", paths[0]))
        return events

    def check(self, events, directory, written, never):
        renames = [k for k, e in enumerate(events) if e[0] == "rename"]
        self.assertTrue(renames, "no rename seen: %r" % events)
        for path in written:
            flushed = [k for k, e in enumerate(events) if e == ("fsync", path)]
            moved = [k for k, e in enumerate(events) if e[0] == "rename" and e[1] == path]
            self.assertTrue(flushed and moved and flushed[0] < moved[0],
                            "%s was renamed without being flushed first: %r" % (path, events))
        after = [e for e in events[renames[-1]:] if e[0] == "fsync"]
        self.assertIn(("fsync", os.path.normpath(directory)), [(k, os.path.normpath(p)) for k, p in after],
                      "the directory was not flushed after the renames: %r" % events)
        for e in events:
            if e[0] == "fsync":
                self.assertNotIn(os.path.basename(e[1]), never, "a file only read was flushed: %r" % events)

    def test_the_program_flushes_its_sheet_and_the_directory(self):
        d = self.fresh()
        env = dict(os.environ, GLQV_DRIVES="C=" + d)
        env.pop("GLQV_FAULT", None)
        events = self.trace([gt.GLQV], d, env, full(JOB2))
        self.check(events, d, [os.path.join(d, NAME + ".$$$")],
                   ("GLACCT.DAT", "GLATREE.DAT", "TREESTAK.TMP", NAME + ".QV", NAME + ".BAK"))

    def test_the_builder_flushes_both_files_and_the_directory(self):
        """Both new files are flushed before the first rename; the old pair becomes the
        .BAK files (empty ones where there was none), the directory is flushed, the new
        files take their names, the directory is flushed, and only then do the .BAK
        files go (none stays after a build)."""
        gt.need(gt.LEDGER)
        d = os.path.join(self.top, "gl")
        os.mkdir(d)
        csv = os.path.join(gt.EXAMPLES, "ledger.csv")
        p = lambda name: os.path.join(d, name)  # noqa: E731
        for over in ("an empty directory", "the pair of an earlier build"):
            with self.subTest(over=over):
                events = self.trace([gt.LEDGER, "build", csv, d], self.top, dict(os.environ))
                self.check(events, d, [p("GLACCT.$$$"), p("GLATREE.$$$")], ("ledger.csv",))
                pos = lambda e: events.index(e)  # noqa: E731
                flushed = max(pos(("fsync", p("GLACCT.$$$"))), pos(("fsync", p("GLATREE.$$$"))))
                placed = [pos(("rename", p(b + ".$$$"), p(b + ".DAT"))) for b in ("GLACCT", "GLATREE")]
                dirflush = [k for k, e in enumerate(events) if e[0] == "fsync" and os.path.normpath(e[1]) == d]
                gone = [pos(("unlink", p(b + ".BAK"))) for b in ("GLACCT", "GLATREE")]
                if over != "an empty directory":
                    kept = [pos(("rename", p(b + ".DAT"), p(b + ".BAK"))) for b in ("GLACCT", "GLATREE")]
                    self.assertLess(flushed, min(kept), events)
                    self.assertTrue(any(max(kept) < k < min(placed) for k in dirflush), events)
                self.assertLess(flushed, min(placed), events)
                self.assertTrue(any(max(placed) < k < min(gone) for k in dirflush), events)
                self.assertGreater(max(dirflush), max(gone), events)
                self.assertEqual(sorted(os.listdir(d)), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_the_converter_flushes_its_output_and_the_directory(self):
        gt.need(gt.CONVERT)
        d = self.fresh()
        for ext in ("ods", "fods", "xlsx"):
            out = os.path.join(d, "BUDGET." + ext)
            events = self.trace([gt.CONVERT, os.path.join(d, NAME + ".QV"), out], d, dict(os.environ))
            temps = sorted({e[1] for e in events if e[0] == "rename" and e[2] == out})
            self.assertEqual(len(temps), 1, events)
            self.check(events, d, temps, (NAME + ".QV",))
            self.assertEqual(sorted(f for f in os.listdir(d) if f.startswith("BUDGET." + ext)), ["BUDGET." + ext])


# The template job of full(JOB3) as typed on a terminal: each question's text and
# the keys that answer it (the same answers, one for one).
TYPED_JOB3 = [("(Y or N)", b"Y"), ("located", b"\r"), ("Budget Template", b"3"),
              ("filename", NAME.encode() + b"\r"), ("%s.QV file" % NAME, b"\r"),
              ("title", b"N"), ("December", b"1\r"), ("this month", b"Y"),
              ("another Account Range", b"Y"), ("department", b"N"), ("starting account", b"1000\r"),
              ("ending account", b"9999\r"), ("another Account Range", b"N"),
              ("Budget Template", b"0")]


def seed():
    s = os.environ.get("GLQV_SEED")
    s = int(s) if s else random.SystemRandom().randrange(1, 2 ** 31)
    print("test_faults: interruption seed %d (set GLQV_SEED=%d to repeat)" % (s, s), file=sys.stderr)
    return s


@gt.posix_only
class Interruptions(Fixture):
    """SIGTERM, SIGHUP and SIGKILL at random moments of a template job."""

    MARKERS = ("General Ledger to Cellarix", "Opening General Ledger", "Function Menu",
               "Searching for account", "Current Spreadsheet Status", "Saving spreadsheet")

    def check_after(self, d, rc, sig, out):
        snap = snapshot(d)
        self.assertIn(rc, (0, -sig), out[-1500:])
        self.assertEqual(snap.get("GLACCT.DAT"), self.acct, "GLACCT.DAT changed")
        self.assertEqual(snap.get("GLATREE.DAT"), self.tree, "GLATREE.DAT changed")
        qv, bak = snap.get(NAME + ".QV"), snap.get(NAME + ".BAK")
        self.assertIn(self.oldqv, (qv, bak), "the old spreadsheet is not whole as .QV or .BAK")
        if qv is not None:
            self.assertIn(qv, (self.oldqv, self.newqv["3"]), "the .QV is neither the old nor the new file")
        self.assertIn(bak, (OLDBAK, self.oldqv, None), "the .BAK is neither the older backup nor the old file")
        # A caught signal removes this run's .$$$ and tree stack; only SIGKILL,
        # which cannot be caught, may leave them (the next run replaces them).
        left = {NAME + ".$$$", "TREESTAK.TMP"} if sig == signal.SIGKILL and rc == -sig else set()
        extra = set(snap) - {"GLACCT.DAT", "GLATREE.DAT", NAME + ".QV", NAME + ".BAK"} - left
        self.assertFalse(extra, "unexpected files: %r" % sorted(extra))
        # A caught stop leaves the old sheet and the older backup, or the saved pair:
        # never the state between the .BAK's delete and the second rename.
        if sig != signal.SIGKILL or rc == 0:
            self.assertIn((qv, bak), ((self.oldqv, OLDBAK), (self.newqv["3"], self.oldqv)),
                          "a stop came between the save's steps")
        if rc == 0:
            self.assertEqual(qv, self.newqv["3"])
            self.assertEqual(bak, self.oldqv)
        return "new" if qv == self.newqv["3"] else ("old" if qv == self.oldqv else "bak")

    def test_signals_through_a_pipe(self):
        rng = random.Random(seed())
        stdin = full(JOB3)
        # The length of a clean run sets the range of the random moments.
        d = self.fresh()
        t0 = time.monotonic()
        rc, out = runin(d, stdin)
        span = max(time.monotonic() - t0, 0.005)
        self.assertEqual(rc, 0, out[-1500:])
        tally = {}
        for i in range(60):
            sig = rng.choice((signal.SIGTERM, signal.SIGHUP, signal.SIGKILL))
            marker = rng.choice(self.MARKERS) if rng.random() < 0.5 else None
            delay = rng.uniform(0, 0.004) if marker else rng.uniform(0, span * 1.1)
            with self.subTest(run=i, signal=sig.name, marker=marker, delay=round(delay, 5)):
                d = self.fresh()
                rc, out = self.interrupt(d, stdin, sig, marker, delay)
                state = self.check_after(d, rc, sig, out)
                key = "%s/%s" % ("ended" if rc == 0 else "killed", state)
                tally[key] = tally.get(key, 0) + 1
        print("test_faults: interruption outcomes %r" % sorted(tally.items()), file=sys.stderr)

    def interrupt(self, d, stdin, sig, marker, delay):
        env = dict(os.environ, GLQV_DRIVES="C=" + d)
        env.pop("GLQV_FAULT", None)
        proc = subprocess.Popen([gt.GLQV], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=d, env=env)
        proc.stdin.write(stdin)
        proc.stdin.close()
        start = time.monotonic()
        out = b""
        sent = False
        deadline = start + TIMEOUT
        fd = proc.stdout.fileno()
        while time.monotonic() < deadline:
            now = time.monotonic()
            if not sent:
                due = (marker is None and now - start >= delay)
                if marker is not None and marker.encode() in out:
                    if delay:
                        time.sleep(delay)
                    due = True
                if due:
                    if proc.poll() is None:
                        proc.send_signal(sig)
                    sent = True
            wait = 0.0005 if not sent else 0.2
            r, _, _ = select.select([fd], [], [], wait)
            if r:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                out += chunk
        try:
            rc = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the program did not end")
        proc.stdout.close()
        return rc, out.decode("latin-1")

    def test_signals_under_a_terminal(self):
        """Answers typed after each prompt; the terminal is put back after SIGTERM and
        SIGHUP (and after a normal end)."""
        import pty  # noqa: F401  (POSIX only)
        import termios
        steps = TYPED_JOB3
        rng = random.Random(seed() + 1)
        plans = [(None, None)]
        # Only moments at which the program is still running: the last step (0 at
        # the Function Menu) is never chosen, since after that answer the program
        # ends and a signal would race its end.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            plans.append((sig, rng.randrange(1, len(steps) - 1)))
        for sig, at in plans:
            with self.subTest(signal=sig and sig.name, at=at and steps[at][0]):
                d = self.fresh()
                master, slave = os.openpty()
                try:
                    before = termios.tcgetattr(slave)
                    env = dict(os.environ, GLQV_DRIVES="C=" + d, TERM="xterm")
                    proc = subprocess.Popen([gt.GLQV], stdin=slave, stdout=slave, stderr=slave,
                                            cwd=d, env=env, start_new_session=True)
                    out, raw = self.drive(proc, master, slave, steps, sig, at, rng)
                    try:
                        rc = proc.wait(timeout=TIMEOUT)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                        self.fail("the program did not end:\n" + out[-1500:])
                    after = termios.tcgetattr(slave)
                finally:
                    os.close(master)
                    os.close(slave)
                self.assertTrue(raw, "the terminal was never put in raw mode")
                if sig is None:
                    self.assertEqual(rc, 0, out[-1500:])
                else:
                    self.assertEqual(rc, -sig, out[-1500:])
                    self.check_after(d, rc, sig, out)
                if sig != signal.SIGKILL:
                    self.assertEqual(before, after, "terminal settings not restored")

    def drive(self, proc, master, slave, steps, sig, at, rng):
        """Types each step's keys once its text has appeared and the output is quiet;
        sends the signal at step `at` (waiting at that prompt, or just after answering it)."""
        import termios
        out = b""
        pos = 0
        raw = False
        deadline = time.monotonic() + TIMEOUT

        def pump(seconds):
            nonlocal out
            end = time.monotonic() + seconds
            got = False
            while True:
                left = end - time.monotonic()
                if left <= 0:
                    return got
                r, _, _ = select.select([master], [], [], left)
                if r:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        return got
                    out += chunk
                    got = True

        for i, (text, keys) in enumerate(steps):
            while text.encode() not in out[pos:]:
                if time.monotonic() > deadline or proc.poll() is not None:
                    return out.decode("latin-1"), raw
                pump(0.05)
            pos = out.index(text.encode(), pos) + len(text)
            while pump(0.1):
                pass
            if not raw:
                raw = not (termios.tcgetattr(slave)[3] & termios.ICANON)
            if sig is not None and i == at:
                if rng.random() < 0.5:
                    os.write(master, keys)
                    time.sleep(rng.uniform(0, 0.01))
                proc.send_signal(sig)
                break
            os.write(master, keys)
        while proc.poll() is None and time.monotonic() < deadline:
            pump(0.05)
        pump(0.05)
        return out.decode("latin-1"), raw


# The points of a save where a stop from outside may come (the fault build holds
# the program at each), and what the directory holds after it: "before", exactly
# what it held before the run; "saved", the new sheet and the old one as .BAK.
SAVE_POINTS = [
    ("writing the sheet", "blockwrite:%s.$$$:1" % NAME, "before"),
    ("flushing the sheet", "sync:%s.$$$:1" % NAME, "before"),
    ("deleting the older .BAK", "delete:%s.BAK:1" % NAME, "saved"),
    ("renaming the old .QV", "rename:%s.*:1" % NAME, "saved"),
    ("renaming the .$$$", "rename:%s.*:2" % NAME, "saved"),
    ("flushing the directory", "syncdir:*:1", "saved"),
]
ENDING = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT)

# The ways out at a question of the template job: the question (an index of
# TYPED_JOB3 and of full(JOB3)'s answers), the keys typed there (a script's line)
# or a signal sent while it waits, and the status; every one leaves the
# directory as it was.
AT_QUESTIONS = [
    ("Escape at the menu", 2, b"\x1b", 2),
    ("Escape at a yes/no question of the job", 5, b"\x1b", 2),
    ("Ctrl-C at a yes/no question of the job", 7, b"\x03", 2),
    ("Ctrl-C in a typed line of the job", 10, b"10\x03", 2),
    ("SIGINT at a question of the job", 8, signal.SIGINT, None),
    ("SIGQUIT at a question of the job", 5, signal.SIGQUIT, None),
    ("SIGTERM at the menu", 2, signal.SIGTERM, None),
]


class Typist:
    """Types answers on a pseudo-terminal, each once its question has appeared and
    the output has gone quiet (keys typed ahead of a question are discarded)."""

    def __init__(self, master):
        self.master = master
        self.out = b""
        self.pos = 0

    def pump(self, seconds):
        """Collects the output for a while; True when some came."""
        end = time.monotonic() + seconds
        got = False
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return got
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return got
                self.out += chunk
                got = True

    def reach(self, text, proc, until=lambda: False):
        """Waits for the question's text and quiet output; False when the program
        ended, the time ran out, or `until` came true first."""
        deadline = time.monotonic() + TIMEOUT
        while text.encode() not in self.out[self.pos:]:
            if time.monotonic() > deadline or proc.poll() is not None or until():
                return False
            self.pump(0.02)
        self.pos = self.out.index(text.encode(), self.pos) + len(text)
        while self.pump(0.1):
            pass
        return True


class NoLitter(Fixture):
    """Every way out, at the points of a save, in a script and on a terminal: this
    run's .$$$ and tree stack are gone, nothing else is touched, and a stop from
    outside that comes once the save has begun takes effect after its renames and
    the directory's flush. The temporary directory stays empty throughout."""

    def setUp(self):
        super().setUp()
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)
        self.hold = os.path.join(self.top, "hold")

    def env(self, d, **more):
        env = dict(os.environ, GLQV_DRIVES="C=" + d, TERM="xterm")
        if not gt.WINDOWS:
            # (The Windows build's temporary directory is Windows' own; TMPDIR is Wine's.)
            env["TMPDIR"] = self.tmp
        for k in ("GLQV_FAULT", "GLQV_FAULT_HOLD", "GLQV_FAULT_HOLD_FILE", "GLQV_FAULT_REPORT"):
            env.pop(k, None)
        env.update(more)
        return env

    def assertLeft(self, d, before, want, out):
        """The directory holds what it held before ("before") or the saved pair
        ("saved"), and nothing more; the temporary directory is empty."""
        expect = dict(before)
        if want == "saved":
            expect[NAME + ".QV"] = self.newqv["3"]
            expect[NAME + ".BAK"] = self.oldqv
        snap = snapshot(d)
        self.assertEqual(sorted(snap), sorted(expect), out[-1500:])
        for f in expect:
            self.assertEqual(snap[f], expect[f], "%s is not as it should be\n%s" % (f, out[-1500:]))
        self.assertEqual(os.listdir(self.tmp), [], "left in the temporary directory")

    def start(self, d, terminal, stdin=b"", keep=False, **env):
        """Starts the fault build on a pseudo-terminal or reading a script (its end
        kept back with `keep`); returns (process, its pseudo-terminal's master or
        None, its output file)."""
        outfile = tempfile.TemporaryFile(dir=self.top)
        if terminal:
            master, slave = os.openpty()
            proc = subprocess.Popen(gt.RUNNER + [gt.FAULTS], stdin=slave, stdout=slave, stderr=slave, cwd=d,
                                    env=self.env(d, **env), start_new_session=True)
            os.close(slave)
            return proc, master, outfile
        proc = subprocess.Popen(gt.RUNNER + [gt.FAULTS], stdin=subprocess.PIPE, stdout=outfile,
                                stderr=subprocess.STDOUT, cwd=d, env=self.env(d, **env))
        proc.stdin.write(stdin)
        if keep:
            proc.stdin.flush()
        else:
            proc.stdin.close()
        return proc, None, outfile

    def finish(self, proc, master, outfile, typist=None):
        """Waits for the end; (status, output)."""
        try:
            rc = proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            rc = None
        if typist:
            typist.pump(0.05)
        if master is not None:
            os.close(master)
        outfile.seek(0)
        out = ((typist.out if typist else b"") + outfile.read()).decode("latin-1")
        outfile.close()
        self.assertIsNotNone(rc, "the program did not end:\n" + out[-1500:])
        return rc, out

    def stop_at_point(self, spec, sig, terminal):
        """Runs the template job held at the point, sends the signal there, lets the
        program go on; (directory, its state before, status, output)."""
        d = self.fresh()
        before = snapshot(d)
        if os.path.exists(self.hold):
            os.remove(self.hold)
        proc, master, outfile = self.start(d, terminal, full(JOB3), GLQV_FAULT_HOLD=spec,
                                           GLQV_FAULT_HOLD_FILE=self.hold)
        typist = Typist(master) if terminal else None
        held = lambda: os.path.exists(self.hold)  # noqa: E731
        if terminal:
            for text, keys in TYPED_JOB3:
                if not typist.reach(text, proc, held):
                    break
                os.write(master, keys)
        deadline = time.monotonic() + TIMEOUT
        while not held() and proc.poll() is None and time.monotonic() < deadline:
            if typist:
                typist.pump(0.01)
            else:
                time.sleep(0.005)
        self.assertTrue(held(), "the program never reached %s" % spec)
        proc.send_signal(sig)
        time.sleep(0.05)
        os.remove(self.hold)
        rc, out = self.finish(proc, master, outfile, typist)
        return d, before, rc, out

    @gt.posix_only
    def test_signals_at_the_points_of_a_save(self):
        for terminal in (False, True):
            for k, (label, spec, want) in enumerate(SAVE_POINTS):
                # A script meets every signal at every point, a terminal one each.
                for sig in ENDING if not terminal else ENDING[k % len(ENDING):][:1]:
                    with self.subTest(terminal=terminal, point=label, signal=sig.name):
                        d, before, rc, out = self.stop_at_point(spec, sig, terminal)
                        self.assertEqual(rc, -sig, out[-1500:])
                        self.assertLeft(d, before, want, out)

    def stop_at_question(self, index, act, terminal):
        """Runs the template job up to the question and takes the way out there (in a
        script the keys are that answer's line); (directory, its state before,
        status, output)."""
        d = self.fresh()
        before = snapshot(d)
        if not terminal and not isinstance(act, int):
            lines = (START + JOB3)[:index] + ([act.decode("latin-1")] if act is not None else [])
            proc, master, outfile = self.start(d, False, gt.answers(*lines))
            rc, out = self.finish(proc, master, outfile)
            return d, before, rc, out
        if not terminal:
            # The signal once the question is shown and the run waits for its answer.
            proc, master, outfile = self.start(d, False, gt.answers(*(START + JOB3)[:index]), keep=True)
            text = TYPED_JOB3[index][0].encode()
            deadline = time.monotonic() + TIMEOUT
            while text not in os.pread(outfile.fileno(), 1 << 20, 0) and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.2)
            proc.send_signal(act)
            rc, out = self.finish(proc, master, outfile)
            proc.stdin.close()
            return d, before, rc, out
        proc, master, outfile = self.start(d, True)
        typist = Typist(master)
        for k, (text, keys) in enumerate(TYPED_JOB3[:index + 1]):
            self.assertTrue(typist.reach(text, proc), typist.out[-1500:].decode("latin-1"))
            if k < index:
                os.write(master, keys)
        if isinstance(act, bytes):
            os.write(master, act)
        else:
            proc.send_signal(act)
        rc, out = self.finish(proc, master, outfile, typist)
        return d, before, rc, out

    def test_ways_out_at_the_questions_of_a_job(self):
        """On Windows only the script's cases: Wine gives SIGINT to the program as the
        console's Ctrl-C event, which its control handler meets (the status is then
        Wine's, not checked)."""
        cases = [(False, label, index, act, status) for label, index, act, status in AT_QUESTIONS
                 if not gt.WINDOWS or act != signal.SIGQUIT and act != signal.SIGTERM]
        cases.append((False, "the end of the input at a question of the job", 7, None, 1))
        if not gt.WINDOWS:
            cases += [(True, label, index, act, status) for label, index, act, status in AT_QUESTIONS]
        for terminal, label, index, act, status in cases:
            with self.subTest(terminal=terminal, way=label):
                d, before, rc, out = self.stop_at_question(index, act, terminal)
                if status is not None or not gt.WINDOWS:
                    self.assertEqual(rc, status if status is not None else -act, out[-1500:])
                self.assertLeft(d, before, "before", out)

    def test_error_stops(self):
        """The library's own error stops remove the run's files too."""
        long_line = b'>A1:"' + b"x" * 40000 + b"\r\n"
        cases = [
            ("a sheet file that cannot be made", "create:%s.$$$:1" % NAME, JOB3, None,
             "Out of space on drive C: - can't continue"),
            ("an older .BAK that cannot be deleted", "delete:%s.BAK:1" % NAME, JOB3, None, "ERROR FR AT IP "),
            ("a sheet line over the text limit", None, JOB2, long_line, "ERROR OM AT IP "),
        ]
        for label, fault, job, sheet, message in cases:
            with self.subTest(way=label):
                d = self.fresh()
                if sheet is not None:
                    with open(os.path.join(d, NAME + ".QV"), "wb") as f:
                        f.write(sheet)
                before = snapshot(d)
                proc, master, outfile = self.start(d, False, full(job), **({"GLQV_FAULT": fault} if fault else {}))
                rc, out = self.finish(proc, master, outfile)
                self.assertEqual(rc, 1, out[-1500:])
                self.assertIn(message, out)
                self.assertLeft(d, before, "before", out)

    @gt.posix_only
    def test_a_second_runs_stack_has_no_name_and_a_killed_runs_files_are_replaced(self):
        d = self.fresh()
        before = snapshot(d)
        menu = b"Please select desired function, or 0 to quit:"
        runs = []
        for _ in range(2):
            proc = subprocess.Popen([gt.GLQV], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, cwd=d, env=self.env(d))
            proc.stdin.write(gt.answers(*START))
            proc.stdin.flush()
            out = b""
            deadline = time.monotonic() + TIMEOUT
            while menu not in out and time.monotonic() < deadline:
                r, _, _ = select.select([proc.stdout], [], [], 0.1)
                if r:
                    out += os.read(proc.stdout.fileno(), 65536)
            self.assertIn(menu, out)
            runs.append(proc)
        # Both wait at the menu: the first holds TREESTAK.TMP, the second's stack
        # in the temporary directory has no name there.
        self.assertEqual(sorted(os.listdir(d)), sorted(list(before) + ["TREESTAK.TMP"]))
        self.assertEqual(os.listdir(self.tmp), [])
        runs[1].kill()
        runs[0].kill()
        for proc in runs:
            proc.wait(timeout=TIMEOUT)
            proc.stdin.close()
            proc.stdout.close()
        self.assertEqual(os.listdir(self.tmp), [])
        # The killed first run's TREESTAK.TMP is replaced by the next run, whose
        # job is saved as ever; then nothing of either is left.
        self.assertIn("TREESTAK.TMP", os.listdir(d))
        proc, master, outfile = self.start(d, False, full(JOB3))
        rc, out = self.finish(proc, master, outfile)
        self.assertEqual(rc, 0, out[-1500:])
        self.assertLeft(d, before, "saved", out)


    @gt.posix_only
    def test_a_signal_stops_the_converter_without_leaving_its_files(self):
        """SIGTERM, SIGINT and SIGHUP at random moments of conversions to each form:
        nothing is left beside OUT, which is the old file or the whole new one,
        but the old one kept as its backup."""
        import zipfile
        gt.need(gt.CONVERT)
        d = self.fresh()
        sheet = os.path.join(d, NAME + ".QV")
        clean = {}
        t0 = time.monotonic()
        for ext in ("ods", "fods", "xlsx"):
            out = os.path.join(self.top, "clean." + ext)
            subprocess.run([gt.CONVERT, sheet, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=True)
            with open(out, "rb") as f:
                clean[ext] = f.read()
        span = max((time.monotonic() - t0) / 3, 0.005)
        rng = random.Random(seed() + 2)
        outdir = os.path.join(self.top, "out")
        os.mkdir(outdir)
        for i in range(90):
            ext = ("ods", "fods", "xlsx")[i % 3]
            sig = rng.choice((signal.SIGTERM, signal.SIGINT, signal.SIGHUP))
            delay = rng.uniform(0, span * 1.2)
            with self.subTest(run=i, form=ext, signal=sig.name, delay=round(delay, 5)):
                shutil.rmtree(outdir)
                os.mkdir(outdir)
                target = os.path.join(outdir, "B." + ext)
                with open(target, "wb") as f:
                    f.write(b"the old file")
                proc = subprocess.Popen([gt.CONVERT, "--replace", sheet, target], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=self.env(d))
                time.sleep(delay)
                proc.send_signal(sig)
                rc = proc.wait(timeout=TIMEOUT)
                self.assertIn(rc, (0, -sig))
                backup = os.path.join(outdir, "B.bak." + ext)
                self.assertIn(sorted(os.listdir(outdir)), (["B." + ext], ["B.bak." + ext, "B." + ext]))
                with open(target, "rb") as f:
                    data = f.read()
                if os.path.exists(backup):
                    with open(backup, "rb") as f:
                        self.assertEqual(f.read(), b"the old file")
                if data != b"the old file":
                    self.assertTrue(os.path.exists(backup), "the old file was not kept")
                    if ext == "fods":
                        self.assertEqual(data, clean[ext])
                    else:
                        with zipfile.ZipFile(target) as z:
                            self.assertIsNone(z.testzip())
                            self.assertEqual(sorted(z.namelist()), sorted(zipfile.ZipFile(
                                os.path.join(self.top, "clean." + ext)).namelist()))


if __name__ == "__main__":
    gt.main()
