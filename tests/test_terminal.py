"""The program on a real terminal (a pseudo-terminal): keys typed ahead are
discarded, special keys are not Escape, the typed line is edited, the terminal's
settings come back on every way out, and a program waiting for a key sleeps."""
import os
import select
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


class Terminal(glqvtest.Scratch):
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

    def start(self, typed_ahead=b""):
        if typed_ahead:
            os.write(self.master, typed_ahead)
        env = dict(os.environ)
        env.pop("GLQV_DRIVES", None)
        self.proc = subprocess.Popen([glqvtest.GLQV], stdin=self.slave, stdout=self.slave,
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
        self.assertTrue(self.out.endswith(b"\r\n" + USERSTOP), self.out[-200:])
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


if __name__ == "__main__":
    unittest.main()
