"""The files the program makes in a directory that others share: a link planted at
the name of a sheet's .$$$ or of the tree stack is never followed (the run stops
naming both, and the link and its target stay as they were), a .$$$ that cannot be
made says why, another user's leftover .$$$ is replaced where the directory lets
it go, and a sheet that would outgrow the record files' limit says so.

Cases about permissions run the program as the user nobody (setpriv) when the
tests run as root, and are skipped with the reason where that cannot be done."""
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402
from test_shared import BUSY, JOB1, JOB2, JOB3, JOBS, NAME, START  # noqa: E402,F401

SANITIZED = os.environ.get("GLQV_SANITIZED") == "1"
TIMEOUT = 120 if SANITIZED else 30
OLD = b">A1:/F21000\r\n>A2:/F21010\r\n/X>A1:>A1:\r\n" + b"\x1a" * 89
NOBODY = 65534


def full(job):
    return gt.answers(*(START + job + ["0"]))


def last_line(text):
    return text.rstrip("\r\n").rsplit("\r\n", 1)[-1].rsplit("\n", 1)[-1]


@unittest.skipIf(gt.WINDOWS, "symbolic links, owners and permissions of a POSIX host")
class Base(unittest.TestCase):
    def setUp(self):
        gt.need(gt.GLQV, os.path.join(gt.EXAMPLES, "GLACCT.DAT"))
        self.top = tempfile.mkdtemp(prefix="glqv-made-")
        os.chmod(self.top, 0o755)
        self.addCleanup(shutil.rmtree, self.top, True)
        self.dir = os.path.join(self.top, "w")
        self.tmp = os.path.join(self.top, "tmp")
        for d in (self.dir, self.tmp):
            os.mkdir(d)
            os.chmod(d, 0o777)
        for f in ("GLACCT.DAT", "GLATREE.DAT"):
            shutil.copyfile(os.path.join(gt.EXAMPLES, f), os.path.join(self.dir, f))
            os.chmod(os.path.join(self.dir, f), 0o644)
        self.put(NAME + ".QV", OLD)

    def put(self, name, data, where=None):
        path = os.path.join(where or self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_job(self, job, prefix=(), tmpdir=None, status=None):
        """Runs one job and 0 at the menu; (status, output text)."""
        env = {"GLQV_DRIVES": "C=" + self.dir, "TMPDIR": tmpdir or self.tmp}
        proc = subprocess.run(list(prefix) + gt.RUNNER + [gt.GLQV], input=full(job), cwd=self.dir,
                              env=dict(os.environ, LC_ALL="C", **env), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
        text = proc.stdout.decode("latin-1")
        if status is not None:
            self.assertEqual(proc.returncode, status, text[-1500:])
        return proc.returncode, text

    def nobody(self):
        """The prefix that runs the program as the user nobody (the tests run as root),
        or [] when they already run as another user."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("root passes every permission, and setpriv is not installed to run as nobody")
        prefix = [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"]
        probe = subprocess.run(prefix + ["sh", "-c", 'test -x "$0" && test -r "$1" && test -w "$2"', gt.GLQV,
                                         os.path.join(self.dir, "GLACCT.DAT"), self.tmp],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=TIMEOUT)
        if probe.returncode != 0:
            self.skipTest("the user nobody cannot run the program or reach its scratch directory here")
        return prefix

    def other_user(self):
        """A uid that is not this process's: root's files seen by nobody, or nobody's."""
        return 0 if os.geteuid() == 0 else NOBODY


class PlantedLinks(Base):
    """A symbolic link or a second name of a file at a name the program makes."""

    CASES = [
        (NAME + ".$$$", "symlink", "1"),
        (NAME + ".$$$", "symlink", "2"),
        (NAME + ".$$$", "symlink", "3"),
        (NAME + ".$$$", "hardlink", "1"),
        ("TREESTAK.TMP", "symlink", "1"),
        ("TREESTAK.TMP", "symlink", "2"),
        ("TREESTAK.TMP", "hardlink", "3"),
    ]

    def test_a_planted_name_stops_the_run_and_touches_nothing(self):
        for name, kind, function in self.CASES:
            with self.subTest(name=name, kind=kind, function=function):
                victim = self.put("victim-%s-%s-%s.txt" % (name, kind, function), b"the user's own file",
                                  where=self.top)
                planted = os.path.join(self.dir, name)
                if kind == "symlink":
                    os.symlink(victim, planted)
                else:
                    os.link(victim, planted)
                self.addCleanup(lambda p=planted: os.path.lexists(p) and os.remove(p))
                rc, out = self.run_job(JOBS[function], status=1)
                if kind == "symlink":
                    want = "Can't make C:\\%s: it is a symbolic link to %s, which is not followed - can't continue"
                    self.assertEqual(last_line(out), want % (name, victim))
                    self.assertEqual(os.readlink(planted), victim)
                else:
                    want = ("Can't make C:\\%s: the file there has other names too (hard links), so it is not "
                            "emptied - can't continue")
                    self.assertEqual(last_line(out), want % name)
                self.assertEqual(self.read(victim), b"the user's own file")
                self.assertEqual(self.read(os.path.join(self.dir, NAME + ".QV")), OLD)
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["GLACCT.DAT", "GLATREE.DAT", NAME + ".QV", name]))
                self.assertEqual(os.listdir(self.tmp), [])
                os.remove(planted)

    def test_the_sheet_and_the_ledger_may_be_links(self):
        """The user's own files kept as links are read as before."""
        elsewhere = os.path.join(self.top, "kept")
        os.mkdir(elsewhere)
        for f in ("GLACCT.DAT", "GLATREE.DAT", NAME + ".QV"):
            os.rename(os.path.join(self.dir, f), os.path.join(elsewhere, f))
            os.symlink(os.path.join(elsewhere, f), os.path.join(self.dir, f))
        self.run_job(JOB2, status=0)
        self.assertIn(b">E1:/F$", self.read(os.path.join(self.dir, NAME + ".QV")))
        self.assertEqual(os.readlink(os.path.join(self.dir, NAME + ".BAK")), os.path.join(elsewhere, NAME + ".QV"))
        self.assertEqual(self.read(os.path.join(elsewhere, NAME + ".QV")), OLD)


class CreateRefusals(Base):
    """A .$$$ that cannot be made names itself and its cause; a full disk alone keeps
    "Out of space"."""

    def test_each_cause(self):
        prefix = self.nobody()
        other = self.other_user()

        def unwritable():
            os.chmod(self.dir, 0o555)

        def a_directory():
            os.mkdir(os.path.join(self.dir, NAME + ".$$$"))

        def stale_in_sticky():
            path = self.put(NAME + ".$$$", b"left behind")
            os.chown(path, other, other)
            os.chmod(self.dir, 0o1777)

        cases = [
            ("no write permission", unwritable, "no permission to write it there"),
            ("a directory", a_directory, "a directory has that name"),
            ("another user's in a sticky directory", stale_in_sticky,
             "another user's file has that name, and it can't be removed here"),
        ]
        for what, make, cause in cases:
            with self.subTest(what):
                if os.geteuid() != 0 and what.startswith("another user's"):
                    continue  # no file of another user can be made without root
                os.chmod(self.dir, 0o777)
                target = os.path.join(self.dir, NAME + ".$$$")
                if os.path.isdir(target):
                    os.rmdir(target)
                elif os.path.exists(target):
                    os.remove(target)
                make()
                before = {f: self.read(os.path.join(self.dir, f)) for f in os.listdir(self.dir)
                          if os.path.isfile(os.path.join(self.dir, f))}
                rc, out = self.run_job(JOB1, prefix=prefix, status=1)
                self.assertEqual(last_line(out), "Can't make C:\\%s.$$$: %s - can't continue" % (NAME, cause))
                self.assertNotIn("Out of space", out)
                after = {f: self.read(os.path.join(self.dir, f)) for f in os.listdir(self.dir)
                         if os.path.isfile(os.path.join(self.dir, f))}
                self.assertEqual(after, before)
                self.assertEqual(os.listdir(self.tmp), [])
        os.chmod(self.dir, 0o777)

    def test_another_users_leftover_is_replaced_unless_held(self):
        if os.geteuid() != 0:
            self.skipTest("a file of another user can only be made by root")
        prefix = self.nobody()
        for held in (False, True):
            with self.subTest(held=held):
                path = self.put(NAME + ".$$$", b"left behind by root")
                os.chown(path, 0, 0)
                os.chmod(self.dir, 0o777)
                lock = open(path, "rb")
                self.addCleanup(lock.close)
                if held:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                rc, out = self.run_job(JOB1, prefix=prefix)
                if held:
                    self.assertEqual((rc, last_line(out)), (1, BUSY), out[-1500:])
                    self.assertEqual(self.read(path), b"left behind by root")
                else:
                    self.assertEqual(rc, 0, out[-1500:])
                    self.assertFalse(os.path.exists(path))
                    self.assertEqual(self.read(os.path.join(self.dir, NAME + ".BAK")), OLD)
                lock.close()
                for f in (NAME + ".$$$", NAME + ".BAK"):
                    if os.path.exists(os.path.join(self.dir, f)):
                        os.remove(os.path.join(self.dir, f))
                self.put(NAME + ".QV", OLD)

    def test_a_tree_stack_that_cannot_be_made_anywhere(self):
        """The ledger's directory refuses the stack and the temporary directory is
        missing: the message names the temporary file and the cause."""
        prefix = self.nobody()
        os.chmod(self.dir, 0o555)
        self.addCleanup(os.chmod, self.dir, 0o777)
        missing = os.path.join(self.top, "no-such-dir")
        rc, out = self.run_job(JOB1, prefix=prefix, tmpdir=missing, status=1)
        self.assertRegex(last_line(out), r"^Can't make %s/glqv-[0-9a-f]{8}-TREESTAK\.TMP: its directory does not "
                                         r"exist - can't continue$" % re.escape(missing))
        self.assertFalse(os.path.exists(missing))

    def test_a_read_only_medium(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("a read-only bind mount needs root and unshare")
        prefix = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"', self.dir]
        probe = subprocess.run(prefix + ["sh", "-c", 'touch "$0/probe"', self.dir], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
        if probe.returncode == 0 or b"Read-only" not in probe.stderr:
            if os.path.exists(os.path.join(self.dir, "probe")):
                os.remove(os.path.join(self.dir, "probe"))
            self.skipTest("no read-only bind mount here: %s" % probe.stderr.decode(errors="replace").strip())
        rc, out = self.run_job(JOB3, prefix=prefix, status=1)
        self.assertEqual(last_line(out), "Can't make C:\\%s.$$$: the disk is read-only - can't continue" % NAME)
        self.assertEqual(os.listdir(self.tmp), [])


class SheetLimit(Base):
    """An extraction from a sheet of a million lines: the record files' 16-bit block
    numbers end at 8,388,608 bytes, and the run says so (not that the disk is full)."""

    def test_a_sheet_past_the_limit(self):
        row = b">A1:/F21000\r\n"
        filler = b'>B1:"' + b"x" * 40 + b"\r\n"
        big = row + filler * (8400000 // len(filler)) + b"/X>A1:>A1:\r\n"
        big += b"\x1a" * (-len(big) % 128)
        self.put(NAME + ".QV", big)
        rc, out = self.run_job(JOB2, status=1)
        self.assertEqual(last_line(out), "Spreadsheet file C:\\%s.QV would be larger than 8,388,608 bytes, the most "
                                         "a spreadsheet file can hold - can't continue" % NAME)
        self.assertEqual(self.read(os.path.join(self.dir, NAME + ".QV")), big)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["GLACCT.DAT", "GLATREE.DAT", NAME + ".QV"]))


if __name__ == "__main__":
    gt.main()
