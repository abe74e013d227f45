"""The Windows build under Wine: its console on a pseudo-terminal (Wine hands the
typed keys to the console's key events and shows its UTF-16 output in the
terminal's UTF-8), scripted answers with CR LF line ends, and where the program
starts: the start directory's own drive when it has a DOS form, else C: rooted
at it.

Run against the Windows build only (GLQV_EXE=.exe, GLQV_RUNNER set): keys come as
Wine's console gives them (Ctrl-C and Ctrl-Z give no key event there; with the
terminal as Wine's controlling terminal Ctrl-C is a control event), and Wine
draws its console with its own cursor sequences, which the checks pass over."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402

HARDDISK = b"(Y or N)"
DIRPROMPT = b"located:\r\r\n?"  # the typed line's prompt: keys typed before it are discarded
MENUPROMPT = b"or 0 to quit:"
NAMEPROMPT = b"only >"
SHEETDIRPROMPT = b"file:\r\r\n?"
JOB1 = ["Y", "", "1", "BUDGET", "", "N", "1000", "1999", "N", "0"]
# Wine's console: cursor shown and hidden, the line's end cleared, the cursor moved on.
DRAWING = re.compile(rb"\x1b\[\?25[hl]|\x1b\[K|\x1b\[\d*C")


def sample(directory):
    for f in ("GLACCT.DAT", "GLATREE.DAT"):
        shutil.copyfile(os.path.join(gt.EXAMPLES, f), os.path.join(directory, f))


winpath = gt.winpath


def windows_only(case):
    """The cases of this file run against the Windows build only."""
    return case if gt.WINDOWS else unittest.skip("the Windows build's own cases")(case)


class Terminal(gt.Scratch):
    """What a program under Wine shows on a pseudo-terminal, and keys typed there."""

    def screen(self):
        """What the terminal shows so far, without Wine's drawing sequences."""
        return DRAWING.sub(b"", self.out)

    def pump(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.out += os.read(self.master, 4096)
            except OSError:
                return False
        return True

    def expect(self, text, timeout=20):
        """Waits until `text` shows after the previous match."""
        end = time.monotonic() + timeout
        while True:
            shown = self.screen()
            at = shown.find(text, self.seen)
            if at >= 0:
                self.seen = at + len(text)
                return
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.2)):
                self.fail("no %r on the screen: %r" % (text, shown[-400:]))

    def settle(self, seconds=0.5):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.pump(0.1):
            pass

    def type(self, keys):
        os.write(self.master, keys)

    def first(self):
        """Waits for the first question, and for Wine's console to have taken the
        terminal (it echoes what is typed before)."""
        self.expect(HARDDISK)
        self.settle(1.0)


@windows_only
class Console(Terminal):
    """The program on a pseudo-terminal through Wine's console."""

    def setUp(self):
        super().setUp()
        gt.need(gt.GLQV)
        sample(self.dir)
        self.master, self.slave = os.openpty()
        self.out = b""
        self.seen = 0
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.pop("GLQV_DRIVES", None)
        self.proc = subprocess.Popen(gt.RUNNER + [gt.GLQV], stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, cwd=self.dir, env=env, start_new_session=True)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        os.close(self.master)
        os.close(self.slave)
        super().tearDown()

    def wait(self):
        status = self.proc.wait(timeout=20)
        self.settle(0.2)
        return status

    def test_a_job_typed_on_the_console_makes_the_scripted_sheet(self):
        """Function 1 typed key by key gives the same sheet as the same answers from
        a script; special keys at a one-key question are no answer."""
        ref = os.path.join(self.dir, "ref")
        os.mkdir(ref)
        sample(ref)
        rc, out, err = gt.run(stdin=gt.answers(*JOB1), cwd=ref, timeout=60)
        self.assertEqual(rc, 0, out[-400:])
        self.first()
        self.type(b"\x1b[A\x1bOP")  # Up and F1 are not Escape, nor an answer
        self.settle()
        self.assertIsNone(self.proc.poll())
        self.assertNotIn(b"Yes", self.screen()[self.seen:])
        self.type(b"Y")
        self.expect(b"Yes")
        self.expect(DIRPROMPT)
        self.type(b"\r")
        self.expect(MENUPROMPT)
        self.type(b"1")
        self.expect(NAMEPROMPT)
        self.type(b"BUDGET\r")
        self.expect(SHEETDIRPROMPT)
        self.type(b"\r")
        self.expect(b"department?")
        self.type(b"N")
        self.expect(b"exit:")
        self.type(b"1000\r")
        self.expect(b"exit:")
        self.type(b"1999\r")
        self.expect(b"Spreadsheet?")
        self.type(b"N")
        self.expect(MENUPROMPT)
        self.type(b"0")
        self.assertEqual(self.wait(), 0)
        self.assertIn(b"Exiting back to the system...", self.screen())
        self.assertEqual(self.read("BUDGET.QV"), self.read("ref", "BUDGET.QV"))

    def test_waiting_program_sleeps(self):
        """Waiting for a key at the menu, the program spends no processor time (its
        threads, Wine's among them, are all asleep)."""
        self.first()
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"\r")
        self.expect(MENUPROMPT)
        self.settle(0.5)

        def cpu():
            total = 0
            for task in os.listdir("/proc/%d/task" % self.proc.pid):
                with open("/proc/%d/task/%s/stat" % (self.proc.pid, task)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            return total

        before = cpu()
        time.sleep(2)
        self.assertLess((cpu() - before) / os.sysconf("SC_CLK_TCK"), 0.1)
        self.type(b"0")
        self.assertEqual(self.wait(), 0)

    def test_typed_line_in_the_code_page(self):
        """An accented letter is echoed as itself and erased whole by Backspace; a
        character the code page lacks is not taken."""
        self.first()
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"\r")
        self.expect(MENUPROMPT)
        self.type(b"1")
        self.expect(NAMEPROMPT)
        self.type("B\u00e9".encode())
        self.expect("B\u00e9".encode())
        self.type(b"\x7f")
        self.settle()
        self.type("\u20ac".encode())  # refused with the bell (which Wine's console does not show)
        self.settle()
        self.type(b"UDGET\r")
        self.expect(SHEETDIRPROMPT)
        self.assertIn(b"BUDGET.QV", self.screen())  # neither the letter erased nor the refused one


@windows_only
class Keys(Terminal):
    """Escape and Ctrl-C with the pseudo-terminal as Wine's controlling terminal (as
    a terminal window starts it): Wine's console gives Escape as a key event without
    its character (two together as Alt and Escape) and Ctrl-C as a control event."""

    def setUp(self):
        super().setUp()
        gt.need(gt.GLQV)
        sample(self.dir)
        self.pid = None

    def start(self):
        """Starts the program on a new pseudo-terminal, its controlling terminal."""
        self.stop()
        self.out = b""
        self.seen = 0
        self.status = None
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.pop("GLQV_DRIVES", None)
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(self.dir)
                os.execvpe(gt.RUNNER[0], gt.RUNNER + [gt.GLQV], env)
            finally:
                os._exit(127)
        self.settings = termios.tcgetattr(self.master)
        self.first()

    def stop(self):
        if self.pid is None:
            return
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)
        self.pid = None

    def tearDown(self):
        self.stop()
        super().tearDown()

    def wait(self):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.settle(0.2)
                return self.status
            self.pump(0.1)
        self.fail("the program did not end: %r" % self.screen()[-400:])

    def ended(self, shown):
        """The program has ended with status 2, `shown` last on the screen, and the
        terminal as it was before."""
        self.assertEqual(self.wait(), 2, self.screen()[-400:])
        self.assertTrue(self.screen().rstrip().endswith(shown), self.screen()[-400:])
        self.assertEqual(termios.tcgetattr(self.master), self.settings)

    def test_one_key_question(self):
        """Escape, two Escapes and Ctrl-C at a one-key question end the program."""
        for what, keys in (("Escape", b"\x1b"), ("two Escapes", b"\x1b\x1b"), ("Ctrl-C", b"\x03")):
            with self.subTest(what):
                self.start()
                self.type(keys)
                self.ended(b"Exiting program at user request.")

    def test_typed_line(self):
        """Escape in a typed line starts the line again (the answer is what follows
        it); Ctrl-C there ends the program with nothing more said."""
        self.start()
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"NOSUCH")
        self.expect(b"NOSUCH")
        self.settle()
        self.type(b"\x1b")
        self.settle()
        self.type(b"\r")
        self.expect(MENUPROMPT)  # the empty answer: the start directory
        self.type(b"1")
        self.expect(NAMEPROMPT)
        self.type(b"BUD")
        self.expect(b"BUD")
        self.settle()
        self.type(b"\x03")
        self.ended(b"BUD")


@windows_only
class Scripted(gt.Scratch):
    """Answers from a file as a .bat file or a PowerShell pipeline gives them."""

    def test_line_ends_and_the_end_of_file_byte(self):
        """CR LF line ends answer as LF ones do, and a 0x1A byte (which ends the input
        in the C runtime's text mode) is a dropped control byte in a typed line."""
        gt.need(gt.GLQV)
        ref = os.path.join(self.dir, "ref")
        os.mkdir(ref)
        sample(ref)
        rc, out, err = gt.run(stdin=gt.answers(*JOB1), cwd=ref, timeout=60)
        self.assertEqual(rc, 0, out[-400:])
        crlf = "".join(line + "\r\n" for line in JOB1).encode()
        cases = [("CR LF", crlf), ("0x1A in the name", crlf.replace(b"BUDGET", b"BUD\x1aGET"))]
        for what, stdin in cases:
            with self.subTest(what):
                d = os.path.join(self.dir, what.replace(" ", ""))
                os.mkdir(d)
                sample(d)
                rc, out, err = gt.run(stdin=stdin, cwd=d, timeout=60)
                self.assertEqual(rc, 0, out[-600:] + err)
                self.assertEqual(out, gt.run(stdin=gt.answers(*JOB1), cwd=ref, timeout=60)[1])
                with open(os.path.join(d, "BUDGET.QV"), "rb") as got, open(os.path.join(ref, "BUDGET.QV"), "rb") as want:
                    self.assertEqual(got.read(), want.read())


    def test_device_names_are_no_files(self):
        """A sheet named for a Windows device (CON, NUL, COM1 ...) is refused as a file
        that cannot be made, and the message says why: nothing goes to the device
        (the console here)."""
        gt.need(gt.GLQV)
        for name in ("CON", "NUL", "COM1", "LPT9", "AUX"):
            with self.subTest(name):
                d = os.path.join(self.dir, "D" + name)
                os.mkdir(d)
                sample(d)
                answers = JOB1[:3] + [name] + JOB1[4:]
                rc, out, err = gt.run(stdin=gt.answers(*answers), cwd=d, timeout=60)
                self.assertEqual(rc, 1, out[-600:])
                self.assertIn(b"Can't make C:\\%s.$$$: a device or other special file has that name - can't continue"
                              % name.encode(), out)
                self.assertNotIn(b"Out of space", out)
                self.assertNotIn(b">A1:", out)
                self.assertEqual(sorted(f for f in os.listdir(d) if f.startswith(name)), [])


@windows_only
class Package(gt.Scratch):
    """The archive for Windows users, unpacked into a fresh directory: its programs
    run from there under Wine on the sample ledger it holds."""

    def test_unpacked_programs_run(self):
        archive = os.environ.get("GLQV_PACKAGE", "")
        if not os.path.exists(archive):
            self.skipTest(os.environ.get("GLQV_CONVERT_MISSING") or
                          "the archive is not made (make windows-package): %s" % archive)
        gt.need(gt.GLQV)
        name = os.path.splitext(os.path.basename(archive))[0]
        with zipfile.ZipFile(archive) as z:
            z.extractall(self.dir)
            listed = set(z.namelist())
        top = self.path(name)
        for f in ("glqv.exe", "glqv-ledger.exe", "glqv-convert.exe", "README.txt", "GLACCT.DAT", "GLATREE.DAT",
                  "ledger.csv", "licences/zlib.txt", "licences/libzip.txt", "licences/libxlsxwriter.txt",
                  "licences/MPL-2.0.txt", "licences/sources.txt", "licences/mingw-w64-runtime-and-winpthreads.txt"):
            self.assertIn(name + "/" + f, listed)
        with open(os.path.join(top, "README.txt"), "rb") as f:
            readme = f.read()
        self.assertIn(b"\r\n## Windows\r\n", readme)
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))
        with open(os.path.join(top, "licences", "sources.txt"), "rb") as f:
            self.assertIn(b"third_party/tmpfileplus", f.read())

        def run(*args):
            proc = subprocess.run(gt.RUNNER + list(args), cwd=top, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            return proc.returncode, proc.stderr

        # The ledger builder on the sample chart of accounts gives the sample ledger.
        os.mkdir(os.path.join(top, "built"))
        self.assertEqual(run("glqv-ledger.exe", "build", "ledger.csv", "built"), (0, b""))
        for f in ("GLACCT.DAT", "GLATREE.DAT"):
            with open(os.path.join(top, "built", f), "rb") as got, open(os.path.join(top, f), "rb") as want:
                self.assertEqual(got.read(), want.read(), f)
        # A template job on the sample ledger, and its sheet in each format.
        job = ["Y", "", "3", "BUDGET", "", "Y", "Budget", "1", "N", "1", "Y", "N", "1000", "9999", "N", "0"]
        proc = subprocess.run(gt.RUNNER + ["glqv.exe"], cwd=top, input=gt.answers(*job), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, LC_ALL="C"))
        self.assertEqual(proc.returncode, 0, proc.stdout[-600:])
        for ext in ("ods", "fods", "xlsx"):
            with self.subTest(ext):
                self.assertEqual(run("glqv-convert.exe", "BUDGET.QV", "BUDGET." + ext), (0, b""))
                path = os.path.join(top, "BUDGET." + ext)
                if ext == "fods":
                    with open(path, "rb") as f:
                        self.assertIn(b"<office:document", f.read())
                else:
                    with zipfile.ZipFile(path) as z:
                        self.assertIsNone(z.testzip())


@windows_only
class StartDirectory(unittest.TestCase):
    """The drive and directory the program starts with, on Wine's C: (the prefix's
    drive_c) and on Z: (the whole host, beyond P:)."""

    def setUp(self):
        gt.need(gt.GLQV)
        prefix = os.environ.get("WINEPREFIX") or os.path.join(gt.BUILD, "wine")
        self.drive_c = os.path.join(prefix, "drive_c")
        if not os.path.isdir(self.drive_c):
            self.skipTest("the Wine prefix has no drive_c yet")
        self.top = None
        for k in range(1000):  # a DOS name of its own: GQ and five digits
            path = os.path.join(self.drive_c, "GQ%05d" % ((os.getpid() * 1000 + k) % 100000))
            try:
                os.mkdir(path)
            except FileExistsError:
                continue
            self.top = path
            break
        self.assertIsNotNone(self.top)

    def tearDown(self):
        if self.top:
            shutil.rmtree(self.top, ignore_errors=True)

    def shown(self, cwd, env=None):
        """The directory that Enter at the ledger's directory prompt stands for."""
        sample(cwd)
        rc, out, err = gt.run(stdin=gt.answers("Y", "", "0"), cwd=cwd, env=env, timeout=60)
        self.assertEqual(rc, 0, out[-600:] + err)
        m = re.search(rb"\(Drive/Directory is: ([^)]*)\)", out)
        self.assertIsNotNone(m, out[-600:])
        return m.group(1).decode("latin-1")

    def short_name(self, directory):
        """The file system's own short name of a directory, as cmd's `dir /x` lists
        it beside the long one."""
        parent, name = os.path.split(directory)
        proc = subprocess.run(gt.RUNNER + ["cmd.exe", "/c", "dir", "/x"], cwd=parent, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        listing = proc.stdout.decode("latin-1")
        m = re.search(r"<DIR>\s+(\S+)\s+%s\s*$" % re.escape(name), listing, re.M)
        self.assertIsNotNone(m, listing)
        return m.group(1)

    def test_the_start_directorys_own_drive(self):
        base = os.path.basename(self.top).upper()
        cases = [("LEDGER", None),       # a DOS form on C:
                 ("a long name", ""),    # a long name: the file system's own short name
                 ("toolongname", "")]
        for rel, short in cases:
            with self.subTest(start=rel):
                d = os.path.join(self.top, rel)
                os.makedirs(d)
                want = "C:\\%s\\%s" % (base, rel if short is None else self.short_name(d))
                self.assertRegex(want, r"^C:\\GQ\d{5}\\[A-Z0-9_]{1,4}~[A-Z0-9]{3}$|^C:\\GQ\d{5}\\LEDGER$")
                self.assertEqual(self.shown(d), want)
                # --dos-path prints it, and the form leads back there from elsewhere.
                rc, out, err = gt.run(binary=None, cwd=d, timeout=60, args=["--dos-path", "."])
                self.assertEqual((rc, out.decode("latin-1"), err), (0, want + "\r\n", b""))
                rc, out, err = gt.run(stdin=gt.answers("Y", want.lower(), "0"), cwd=self.top, timeout=60)
                self.assertEqual(rc, 0, out[-600:] + err)
                self.assertIn(("(Drive/Directory is: %s)" % want).encode(), out)
                self.assertIn(b"Opening General Ledger Files", out)

    def test_a_start_beyond_p_roots_c_there(self):
        d = tempfile.mkdtemp(prefix="glqv-win-")  # on Z:, Wine's whole host
        try:
            self.assertEqual(self.shown(d), "C:\\")
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_mapped_and_host_drives(self):
        """A GLQV_DRIVES letter is its host directory; a letter it leaves alone is the
        host's own drive of that letter (Wine's C: here, the prefix's drive_c)."""
        base = os.path.basename(self.top)
        start = os.path.join(self.top, "START")
        other = tempfile.mkdtemp(prefix="glqv-win-")
        try:
            for d in (start, os.path.join(self.top, "LEDGER"), os.path.join(other, "SUB")):
                os.makedirs(d, exist_ok=True)
                sample(d)
            for answer, shown in (("E:\\SUB", "E:\\SUB"), ("C:\\%s\\LEDGER" % base, "C:\\%s\\LEDGER" % base)):
                with self.subTest(answer=answer):
                    rc, out, err = gt.run(stdin=gt.answers("Y", answer, "0"), cwd=start,
                                          env={"GLQV_DRIVES": "E=" + winpath(other)}, timeout=60)
                    self.assertEqual(rc, 0, out[-600:] + err)
                    self.assertIn(("(Drive/Directory is: %s)" % shown).encode(), out, out[-600:])
                    self.assertIn(b"Opening General Ledger Files", out, out[-600:])
        finally:
            shutil.rmtree(other, ignore_errors=True)


if __name__ == "__main__":
    gt.main()
