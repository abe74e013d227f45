"""The spine end to end through a pipe: the banner and the Function Menu byte for
byte, and the exit statuses of the ways out (0, Escape, Ctrl-C, end of input)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest  # noqa: E402

STARS = b"*" * 50
NOTICE = b"Copyright (C) 1988, all rights reserved."
BANNER = (b"\r\n\r\n" + b"\r\n" + STARS + b"\r\n" + b" " * 20 + b"Velbrook\r\n"
          + b" " * ((50 - len(NOTICE)) // 2 - 1) + NOTICE + b"\r\n"
          + b"  General Ledger to Cellarix Interface Program\r\n"
          + b" " * 41 + b"Ver 1.00M\r\n" + STARS + b"\r\n\r\n")
HARDDISK = b"Are all the files on hard disk(s)?  (Y or N) "
MENU = (b"Opening General Ledger Files...\r\n"
        b"\r\n\r\n*****************\r\n  Function Menu\r\n*****************\r\n\r\n"
        b"1)   Create an Account Spreadsheet\r\n"
        b"2)   Extract Account Information\r\n"
        b"3)   Use Predefined Budget Template\r\n\r\n"
        b"Please select desired function, or 0 to quit: ")
USERSTOP = b"\r\nExiting program at user request."
NOMORE = b"\r\nNo more input - exiting program."


def record(text, length):
    """One fixed-length record: the text, blanks up to length - 2, then CR LF."""
    return text.encode("latin-1").ljust(length - 2, b" ") + b"\r\n"


def tiny_ledger(directory):
    """A General Ledger directory with one account record and an empty index tree."""
    with open(os.path.join(directory, "GLACCT.DAT"), "wb") as f:
        f.write(record('0,"",0,0,0,0,0,0', 384))
    with open(os.path.join(directory, "GLATREE.DAT"), "wb") as f:
        f.write(record("0,0", 50) + record("0", 50))


class Spine(glqvtest.Scratch):
    def setUp(self):
        super().setUp()
        glqvtest.need(glqvtest.GLQV)
        tiny_ledger(self.dir)

    def start(self, *more):
        """Runs with the answers: all on hard disk, the start directory, then `more`."""
        return glqvtest.run(stdin=glqvtest.answers("Y", "", *more), cwd=self.dir, timeout=30)

    def test_banner_menu_and_orderly_end(self):
        status, out, _ = self.start("0")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(BANNER + HARDDISK + b"Yes\r\n"), out[:700])
        self.assertIn(b"Checking that directory, just a moment please...\r\n", out)
        self.assertTrue(out.endswith(MENU + b"0\r\n\r\nExiting back to the system...\r\n"), out[-500:])
        self.assertFalse(os.path.exists(self.path("TREESTAK.TMP")))

    def test_ignored_keys_at_menu(self):
        # Digits above 3, letters and Enter are ignored without output; 0 leaves.
        status, out, _ = self.start("4", "x", "", "9", "0")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(MENU + b"0\r\n\r\nExiting back to the system...\r\n"), out[-500:])

    def test_user_stops(self):
        for key in ("\x1b", "\x03"):
            with self.subTest(key=repr(key)):
                status, out, _ = self.start(key)
                self.assertEqual(status, 2)
                self.assertTrue(out.endswith(MENU + USERSTOP), out[-300:])
                self.assertFalse(os.path.exists(self.path("TREESTAK.TMP")), "the tree stack was left")

    def test_ctrl_c_in_typed_line(self):
        status, out, _ = glqvtest.run(stdin=glqvtest.answers("Y", "ab\x03cd"), cwd=self.dir, timeout=30)
        self.assertEqual(status, 2)
        self.assertNotIn(b"Function Menu", out)

    def test_end_of_input(self):
        cases = [
            (b"", BANNER + HARDDISK + NOMORE),       # at the first one-key question
            (b"Y\n", None),                          # at the directory's typed line
            (glqvtest.answers("Y", ""), None),       # at the menu
        ]
        for stdin, whole in cases:
            with self.subTest(stdin=stdin):
                status, out, _ = glqvtest.run(stdin=stdin, cwd=self.dir, timeout=30)
                self.assertEqual(status, 1)
                self.assertTrue(out.endswith(NOMORE), out[-300:])
                if whole is not None:
                    self.assertEqual(out, whole)

    def test_script_lines_with_cr_lf(self):
        status, out, _ = glqvtest.run(stdin=b"Y\r\n\r\n0\r\n", cwd=self.dir, timeout=30)
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(b"Exiting back to the system...\r\n"))


if __name__ == "__main__":
    glqvtest.main()
