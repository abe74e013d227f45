"""The program on a real terminal (a pseudo-terminal): keys typed ahead are
discarded, special keys are not Escape, the typed line is edited, the terminal's
settings come back on every way out, a program waiting for a key sleeps, the last
line is ended on a terminal, accented letters on a UTF-8 terminal, and suspend and
resume under a job-control shell."""
import os
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest  # noqa: E402
from test_spine import tiny_ledger  # noqa: E402

HARDDISK = b"(Y or N) "
DIRPROMPT = b"? "
MENUPROMPT = b"Please select desired function, or 0 to quit: "
USERSTOP = b"Exiting program at user request."


class TerminalCase(glqvtest.Scratch):
    """A pseudo-terminal, a scratch directory with a tiny ledger, and the program's
    output as it appears on the terminal."""

    def setUp(self):
        super().setUp()
        glqvtest.need(glqvtest.GLQV)
        tiny_ledger(self.dir)
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.out = b""
        self.seen = 0
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        os.close(self.master)
        os.close(self.slave)
        super().tearDown()

    def start(self, typed_ahead=b"", locale="C", stdin=None, stdout=None):
        """Starts the program on the terminal (or with `stdin` or `stdout` in its
        place), in a session of its own."""
        if typed_ahead:
            os.write(self.master, typed_ahead)
        env = dict(os.environ, LC_ALL=locale)
        env.pop("GLQV_DRIVES", None)
        self.proc = subprocess.Popen([glqvtest.GLQV], stdin=self.slave if stdin is None else stdin,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=self.slave, cwd=self.dir, env=env,
                                     start_new_session=True)

    def read_for(self, seconds):
        """Collects the output for a while."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.out += os.read(self.master, 4096)
                except OSError:
                    return

    def expect(self, text, timeout=10):
        """Waits until `text` appears after the previous match; returns the output
        from the previous match to the end of this one."""
        end = time.monotonic() + timeout
        while True:
            at = self.out.find(text, self.seen)
            if at >= 0:
                part = self.out[self.seen:at + len(text)]
                self.seen = at + len(text)
                return part
            left = end - time.monotonic()
            if left <= 0:
                self.fail("no %r in output: %r" % (text, self.out[-400:]))
            ready, _, _ = select.select([self.master], [], [], min(left, 0.2))
            if ready:
                try:
                    self.out += os.read(self.master, 4096)
                except OSError:
                    self.fail("the terminal closed before %r: %r" % (text, self.out[-400:]))

    def type(self, keys):
        os.write(self.master, keys)

    def wait(self):
        status = self.proc.wait(timeout=10)
        self.read_for(0.1)
        return status

    def to_menu(self):
        self.expect(HARDDISK)
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"\r")
        self.expect(MENUPROMPT)


class Terminal(TerminalCase):
    def test_keys_typed_ahead_are_discarded(self):
        self.start(typed_ahead=b"Y")
        self.expect(HARDDISK)
        self.read_for(0.3)
        self.assertNotIn(b"Yes", self.out)
        self.type(b"Y")
        self.expect(b"Yes")
        self.expect(DIRPROMPT)
        self.type(b"\r1")  # the 1 comes before the menu is shown
        self.expect(MENUPROMPT)
        self.read_for(0.3)
        self.assertTrue(self.out.endswith(MENUPROMPT), self.out[-200:])
        self.type(b"0")
        self.assertEqual(self.wait(), 0)
        self.assertIn(b"Exiting back to the system...", self.out)

    def test_arrow_ignored_lone_escape_ends(self):
        self.start()
        self.to_menu()
        for key in (b"\x1b[A", b"\x1b[B", b"\x1bOP", b"\x1b[3~", b"\x1b[1;5C"):
            self.type(key)
        self.read_for(0.3)
        self.assertIsNone(self.proc.poll())
        self.assertTrue(self.out.endswith(MENUPROMPT), self.out[-200:])
        self.type(b"\x1b")
        self.assertEqual(self.wait(), 2)
        self.assertTrue(self.out.endswith(b"\r\n" + USERSTOP + b"\r\n"), self.out[-200:])
        self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_line_editing(self):
        self.start()
        self.expect(HARDDISK)
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"XYZ")
        self.expect(b"XYZ")
        self.type(b"\x7f\x08\x7f")
        self.expect(b"\b \b\b \b\b \b")
        self.type(b"BAD")
        self.expect(b"BAD")
        time.sleep(0.1)
        self.type(b"\x1b")  # a lone Escape: everything typed so far goes
        self.expect(b"\\\r\n")
        self.type(b"\r")
        self.expect(MENUPROMPT)  # the empty answer: the start directory holds the ledger
        self.assertNotIn(b"doesn't exist", self.out)
        self.type(b"0")
        self.assertEqual(self.wait(), 0)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_ctrl_c_in_typed_line(self):
        self.start()
        self.expect(HARDDISK)
        self.type(b"Y")
        self.expect(DIRPROMPT)
        self.type(b"ab\x03")
        self.assertEqual(self.wait(), 2)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_raw_mode_while_running(self):
        self.start()
        self.expect(HARDDISK)
        now = termios.tcgetattr(self.slave)
        lflag, iflag = now[3], now[0]
        self.assertFalse(lflag & (termios.ECHO | termios.ICANON | termios.ISIG))
        self.assertFalse(iflag & termios.IXON)
        self.assertFalse(now[1] & termios.OPOST)
        self.type(b"\x1b")
        self.assertEqual(self.wait(), 2)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_signals_restore_the_terminal(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig):
                self.out = b""
                self.seen = 0
                self.start()
                self.to_menu()
                self.proc.send_signal(sig)
                self.assertEqual(self.wait(), -sig)
                self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_waiting_process_sleeps(self):
        self.start()
        self.to_menu()
        time.sleep(0.2)

        def stat():
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return fields[0], int(fields[11]) + int(fields[12])

        _, cpu_before = stat()
        time.sleep(2)
        state, cpu_after = stat()
        self.assertEqual(state, "S")
        self.assertLess((cpu_after - cpu_before) / os.sysconf("SC_CLK_TCK"), 0.1)
        self.type(b"0")
        self.assertEqual(self.wait(), 0)


class LastLine(TerminalCase):
    """When the program ends with its output on a terminal and its last line is open,
    CR LF ends it; output to a pipe gets nothing added. Standard output decides,
    not standard input."""

    def test_line_end_after_each_way_out(self):
        # (way out, input on the terminal, output on the terminal, the output's end, status)
        cases = [
            ("Escape", True, True, MENUPROMPT + b"\r\n" + USERSTOP + b"\r\n", 2),
            ("Ctrl-C in a typed line", True, True, DIRPROMPT + b"ab\r\n", 2),
            ("SIGTERM", True, True, MENUPROMPT + b"\r\n", -signal.SIGTERM),
            ("end of input", False, True, b"\r\nNo more input - exiting program.\r\n", 1),
            ("Escape", True, False, MENUPROMPT + b"\r\n" + USERSTOP, 2),
            ("SIGTERM", True, False, MENUPROMPT, -signal.SIGTERM),
            ("end of input", False, False, b"\r\nNo more input - exiting program.", 1),
        ]
        for way, tty_in, tty_out, ending, status in cases:
            with self.subTest(way=way, tty_in=tty_in, tty_out=tty_out):
                self.out, self.seen = b"", 0
                reader = None
                if tty_out:
                    stdout = None
                else:
                    reader, stdout = os.pipe()
                if tty_in:
                    self.start(stdout=stdout)
                else:
                    self.start(stdin=subprocess.PIPE, stdout=stdout)
                    self.proc.stdin.write(b"Y\n")
                    self.proc.stdin.close()
                if stdout is not None:
                    os.close(stdout)
                if tty_in:
                    self.watch = reader
                    if way == "Ctrl-C in a typed line":
                        self.until(reader, HARDDISK)
                        self.type(b"Y")
                        self.until(reader, DIRPROMPT)
                        self.type(b"ab")
                        self.until(reader, b"ab")
                        self.type(b"\x03")
                    else:
                        self.until(reader, HARDDISK)
                        self.type(b"Y")
                        self.until(reader, DIRPROMPT)
                        self.type(b"\r")
                        self.until(reader, MENUPROMPT)
                        if way == "Escape":
                            self.type(b"\x1b")
                        else:
                            self.proc.send_signal(signal.SIGTERM)
                self.assertEqual(self.proc.wait(timeout=10), status)
                shown = self.rest(reader)
                if not tty_in and tty_out:
                    # Nobody made the terminal raw: it writes each LF as CR LF.
                    shown = shown.replace(b"\r\r\n", b"\r\n")
                self.assertTrue(shown.endswith(ending), shown[-200:])
                self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def until(self, reader, text):
        """Waits for `text` on the terminal, or on the pipe `reader` when there is one."""
        if reader is None:
            self.expect(text)
            return
        end = time.monotonic() + 10
        while text not in self.out[self.seen:]:
            self.assertLess(time.monotonic(), end, "no %r in %r" % (text, self.out[-300:]))
            ready, _, _ = select.select([reader], [], [], 0.2)
            if ready:
                self.out += os.read(reader, 4096)
        self.seen = self.out.index(text, self.seen) + len(text)

    def rest(self, reader):
        """All the output once the program has ended."""
        if reader is None:
            self.read_for(0.2)
            return self.out
        while True:
            chunk = os.read(reader, 4096)
            if not chunk:
                os.close(reader)
                return self.out
            self.out += chunk


def sample_ledger(directory):
    for name in ("GLACCT.DAT", "GLATREE.DAT"):
        shutil.copyfile(os.path.join(glqvtest.EXAMPLES, name), os.path.join(directory, name))


TITLE_PROMPT = b"Enter title (111 characters maximum) : "


def template_answers(title):
    """A budget template over the sample ledger with a title (scripted lines)."""
    return [b"Y", b"", b"3", b"BUDGET", b"", b"Y", title, b"1", b"Y", b"Y", b"N",
            b"1000", b"9999", b"N", b"0"]


class Accents(TerminalCase):
    """Accented letters: the program's text is code page 437; a UTF-8 terminal shows
    and types it as UTF-8, and the stored title is in the code page."""

    def setUp(self):
        super().setUp()
        sample_ledger(self.dir)

    def sheet(self):
        with open(os.path.join(self.dir, "BUDGET.QV"), "rb") as f:
            return f.read()

    def test_scripted_title(self):
        cases = [
            ("C.UTF-8", "Caf\u00e9 G\u00e2teaux \u20ac".encode(), b"Caf\x82 G\x83teaux ",
             "Caf\u00e9 G\u00e2teaux ".encode()),
            ("C", "Caf\u00e9".encode(), b"Caf\xc3\xa9", b"Caf\xc3\xa9"),
        ]
        for locale, typed, stored, echo in cases:
            with self.subTest(locale=locale):
                stdin = b"".join(a + b"\n" for a in template_answers(typed))
                rc, out, _ = glqvtest.run(stdin=stdin, cwd=self.dir, env={"LC_ALL": locale})
                self.assertEqual(rc, 0, out[-500:])
                self.assertIn(TITLE_PROMPT + echo + b"\r\r\n", out)
                self.assertIn(b'"' + stored + b"\r\n", self.sheet())

    def test_typed_title_on_a_utf8_terminal(self):
        self.start(locale="C.UTF-8")
        answers = template_answers(b"")
        keys = {0: b"Y", 2: b"3", 5: b"Y", 8: b"Y", 9: b"Y", 10: b"N", 13: b"N", 14: b"0"}
        prompts = [HARDDISK, DIRPROMPT, MENUPROMPT, b"only > ", DIRPROMPT, b"heading? ",
                   TITLE_PROMPT, b"0 to exit:  ", b"this month? ", b"Spreadsheet? ",
                   b"department? ", b"0 to exit:  ", b"0 to exit:  ", b"Spreadsheet? ", MENUPROMPT]
        for i, prompt in enumerate(prompts):
            self.expect(prompt)
            if i == 6:
                # The euro sign rings the bell; Backspace erases the whole e acute.
                self.type("Caf\u00e9\u20ac\x7f\u00e9 Budget\r".encode())
                shown = self.expect(b"Budget\r")
                self.assertEqual(shown, "Caf\u00e9\a\b \b\u00e9 Budget\r".encode())
            elif i in keys:
                self.type(keys[i])
            else:
                self.type(answers[i] + b"\r")
        self.assertEqual(self.wait(), 0)
        self.assertIn(b'"Caf\x82 Budget\r\n', self.sheet())


# A shell with job control, in a few lines: it leads a session whose controlling
# terminal is the pseudo-terminal, starts the program in its own process group
# (in the foreground, or in the background), takes the terminal back when the
# program stops, and on "fg" gives it back and continues the program. While a job
# runs in the background its line editor has the terminal in a mode of its own (no
# echo, no canonical input), which it puts back before "fg" gives the terminal
# away. It reports "pid N", "stopped", "exit STATUS" on its standard output.
SHELL = r"""
import fcntl, os, select, signal, sys, termios
tty, place, program, directory = sys.argv[1:5]
fd = os.open(tty, os.O_RDWR)
fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
cooked = termios.tcgetattr(fd)
if place == "bg":
    editing = termios.tcgetattr(fd)
    editing[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(fd, termios.TCSANOW, editing)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    if place == "fg":
        os.tcsetpgrp(fd, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    for n in (0, 1, 2):
        os.dup2(fd, n)
    os.chdir(directory)
    os.execv(program, [program])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
if place == "fg":
    os.tcsetpgrp(fd, pid)
print("pid", pid, flush=True)
while True:
    ready, _, _ = select.select([sys.stdin], [], [], 0.02)
    if ready:
        if sys.stdin.readline().strip() == "fg":
            termios.tcsetattr(fd, termios.TCSANOW, cooked)
            os.tcsetpgrp(fd, pid)
            os.killpg(pid, signal.SIGCONT)
    got, status = os.waitpid(pid, os.WUNTRACED | os.WNOHANG)
    if got == 0:
        continue
    if os.WIFSTOPPED(status):
        os.tcsetpgrp(fd, os.getpgrp())
        print("stopped", flush=True)
    else:
        print("exit", os.waitstatus_to_exitcode(status), flush=True)
        break
"""

JOB = [b"Y", b"", b"1", b"BUDGET", b"", b"N", b"1000", b"1999", b"N", b"0"]
JOB_PROMPTS = [HARDDISK, DIRPROMPT, MENUPROMPT, b"only > ", DIRPROMPT, b"department? ",
               b"0 to exit:  ", b"0 to exit:  ", b"Spreadsheet? ", MENUPROMPT]
ONE_KEY = {0, 2, 5, 8, 9}


class JobControl(TerminalCase):
    """Suspend and resume under a shell with job control: the program in its own
    process group of the terminal's session, its parent (the shell) leading that
    session, so that the kernel stops the program (an orphaned process group is
    never stopped)."""

    def setUp(self):
        super().setUp()
        sample_ledger(self.dir)
        ref = os.path.join(self.dir, "ref")
        os.mkdir(ref)
        sample_ledger(ref)
        rc, out, _ = glqvtest.run(stdin=b"".join(a + b"\n" for a in JOB), cwd=ref)
        self.assertEqual(rc, 0, out[-500:])
        with open(os.path.join(ref, "BUDGET.QV"), "rb") as f:
            self.wanted = f.read()
        self.shell = None

    def tearDown(self):
        self.end_shell()
        super().tearDown()

    def end_shell(self):
        """Ends the shell (and the program, if it still runs)."""
        if not self.shell:
            return
        if self.shell.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                pass
            self.shell.kill()
        self.shell.wait(timeout=10)
        self.shell.stdin.close()
        self.shell.stdout.close()
        self.shell = None

    def start_job(self, place="fg"):
        self.end_shell()
        env = dict(os.environ, LC_ALL="C")
        env.pop("GLQV_DRIVES", None)
        self.shell = subprocess.Popen([sys.executable, "-c", SHELL, os.ttyname(self.slave), place,
                                       glqvtest.GLQV, self.dir], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, env=env, start_new_session=True)
        word, pid = self.report().split()
        self.assertEqual(word, "pid")
        self.pid = int(pid)

    def report(self):
        """The shell's next report."""
        ready, _, _ = select.select([self.shell.stdout], [], [], 10)
        self.assertTrue(ready, "the shell said nothing; output: %r" % self.out[-300:])
        return self.shell.stdout.readline().decode().strip()

    def fg(self):
        self.shell.stdin.write(b"fg\n")
        self.shell.stdin.flush()

    def raw(self):
        return not termios.tcgetattr(self.slave)[3] & (termios.ICANON | termios.ECHO | termios.ISIG)

    def suspend(self, how):
        """Stops the program by SIGTSTP or by Ctrl-Z typed; checks the terminal while
        it is stopped and types keys that the resume must discard."""
        if how == "SIGTSTP":
            os.kill(self.pid, signal.SIGTSTP)
        else:
            self.type(b"\x1a")
        self.assertEqual(self.report(), "stopped")
        self.assertEqual(termios.tcgetattr(self.slave), self.before)
        # Keys typed while it is stopped, echoed by the terminal itself (so they have
        # arrived), are discarded as type-ahead on the resume.
        self.type(b"NX")
        self.expect(b"NX")
        self.fg()
        self.read_for(0.3)

    def finish(self):
        self.assertEqual(self.report(), "exit 0")
        self.shell.wait(timeout=10)
        self.read_for(0.1)
        with open(os.path.join(self.dir, "BUDGET.QV"), "rb") as f:
            self.assertEqual(f.read(), self.wanted)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_suspend_and_resume(self):
        # (how, at which question, typed of the answer before the stop)
        cases = [("SIGTSTP", 0, b""), ("SIGTSTP", 3, b"BUD"), ("Ctrl-Z", 5, b""),
                 ("Ctrl-Z", 3, b"BUD"), ("SIGTSTP", 2, b"")]
        for how, at, typed in cases:
            with self.subTest(how=how, question=JOB_PROMPTS[at], typed=typed):
                for name in os.listdir(self.dir):
                    if name.startswith("BUDGET."):
                        os.remove(os.path.join(self.dir, name))
                self.out, self.seen = b"", 0
                self.start_job()
                for i, prompt in enumerate(JOB_PROMPTS):
                    shown = self.expect(prompt)
                    answer = JOB[i] if i in ONE_KEY else JOB[i] + b"\r"
                    if i == at:
                        self.assertTrue(self.raw())
                        line = shown.rsplit(b"\n", 1)[-1]
                        if typed:
                            self.type(typed)
                            self.expect(typed)
                        self.suspend(how)
                        self.assertTrue(self.raw(), "not raw after the resume")
                        # The current line on a new line: the question and what was typed.
                        self.expect(b"\r\n" + line + typed)
                        self.read_for(0.2)
                        self.assertEqual(self.out[self.seen:], b"", "the keys typed while stopped were taken")
                        answer = answer[len(typed):]
                    self.type(answer)
                self.finish()

    def test_started_in_the_background(self):
        self.start_job("bg")
        # It stops before it touches the terminal, as a read would make it, and
        # takes the settings to put back only once it is in the foreground.
        self.assertEqual(self.report(), "stopped")
        self.assertFalse(termios.tcgetattr(self.slave)[3] & termios.ECHO, "the shell's own mode changed")
        self.read_for(0.2)
        self.assertEqual(self.out, b"")
        self.fg()
        for i, prompt in enumerate(JOB_PROMPTS):
            self.expect(prompt)
            if i == 0:
                self.assertTrue(self.raw())
            self.type(JOB[i] if i in ONE_KEY else JOB[i] + b"\r")
        self.finish()

    def test_stop_discarded_in_an_orphaned_group(self):
        # A session leader of its own: the kernel discards the stop, and the program
        # goes on in raw mode.
        self.start()
        self.expect(HARDDISK)
        self.type(b"\x1a")
        self.read_for(0.3)
        self.assertTrue(self.raw())
        self.proc.send_signal(signal.SIGTSTP)
        self.read_for(0.3)
        self.assertTrue(self.raw())
        self.type(b"Y")
        self.expect(b"Yes")
        self.expect(DIRPROMPT)
        self.type(b"\x03")
        self.assertEqual(self.wait(), 2)
        self.assertEqual(termios.tcgetattr(self.slave), self.before)


if __name__ == "__main__":
    glqvtest.main()
