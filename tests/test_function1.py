"""Function 1, Create an Account Spreadsheet, end to end through the program: the
ranges and the department asked for, one row per account in column A, the status
screen, and the .QV file written byte for byte."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as t  # noqa: E402

CLOSING = "/X>A1:>A1:"
STARS = "*" * 30
EXIT = "Exiting back to the system..."


def qvbytes(lines):
    """A spreadsheet file as the program writes it: CR LF after each line, 0x1A
    padding to a multiple of 128 bytes."""
    data = b"".join(line.encode("latin-1") + b"\r\n" for line in lines)
    return data + b"\x1a" * (-len(data) % 128)


def screen(output):
    """The console output as lines: split at CR LF, the CR echoed for Enter dropped;
    the program's last line end starts no further line."""
    lines = [line.rstrip("\r") for line in output.decode("latin-1").split("\r\n")]
    if len(lines) > 1 and lines[-1] == "":
        lines.pop()
    return lines


def status_screen(name, accounts, rows, last=None, dept=None, ask=True, answer="No"):
    """The status screen's lines after its leading empty line."""
    out = [STARS, "  Current Spreadsheet Status", STARS, "", "Current Spreadsheet  >>> %s <<<" % name, ""]
    if rows > 0:
        out.append("Last Selected Range  >>> %s <<<" % (last or "All Accounts"))
        if dept:
            out.append(" " * 25 + "dept " + dept)
    out += ["", "   Accounts        #%d" % accounts, "   Rows Allocated  #%d" % rows]
    if rows > 253:
        return out + ["The number of available rows has been exceeded...", ""]
    out += ["   Rows Available  #%d" % (253 - rows), ""]
    if ask:
        out.append("Do you want to add another Account Range to the Spreadsheet? " + answer)
    return out


def start(function, name="BUDGET", directory=""):
    """Answers from the start to the job's first question: all on hard disk, the
    ledger in the start directory, the function, the name and its directory."""
    return ["Y", "", str(function), name, directory]


class SheetJob(t.Scratch):
    """A scratch directory holding a ledger made by the builder; runs of the program there."""

    ACCOUNTS = []

    def setUp(self):
        super().setUp()
        t.need(t.GLQV, t.LEDGER)
        t.build_ledger(self.dir, self.ACCOUNTS)

    def glqv(self, answers, status=0, binary=None, env=None):
        code, out, err = t.run(binary=binary, stdin=t.answers(*answers), cwd=self.dir, env=env, timeout=60)
        lines = screen(out)
        self.assertEqual(code, status, "\n".join(lines[-40:]) + err.decode("latin-1"))
        return lines

    def assertSheet(self, lines, name="BUDGET.QV"):
        """The file holds exactly these lines (CR LF, 0x1A padding)."""
        data = self.read(name)
        self.assertEqual(len(data) % 128, 0, "not padded to whole blocks")
        got = data.rstrip(b"\x1a").decode("latin-1").split("\r\n")
        self.assertEqual(got[:-1], lines)
        self.assertEqual(data, qvbytes(lines))

    def assertInOrder(self, lines, expected):
        """Each expected line appears, in this order."""
        at = 0
        for want in expected:
            try:
                at = lines.index(want, at) + 1
            except ValueError:
                self.fail("%r not found in order after line %d:\n%s" % (want, at, "\n".join(lines[at:at + 60])))

    def assertBlock(self, lines, block):
        """The block appears as consecutive lines."""
        n = len(block)
        for i in range(len(lines) - n + 1):
            if lines[i:i + n] == block:
                return i
        self.fail("block not found:\n%s\n--- in ---\n%s" % ("\n".join(block), "\n".join(lines)))

    def assertClean(self, name="BUDGET"):
        """No job output and no tree stack left behind."""
        left = sorted(os.listdir(self.dir))
        self.assertNotIn(name + ".$$$", left)
        self.assertNotIn("TREESTAK.TMP", left)


LEDGER = [t.account(n, "Account %s" % n) for n in ("999", "1000", "1010", "1020.05", "1050", "1100", "2000.05")]


class AccountSheet(SheetJob):
    ACCOUNTS = LEDGER

    def test_the_example_range(self):
        lines = self.glqv(start(1) + ["N", "1000", "1099", "N", "0"])
        self.assertSheet([">A1:/F21000", ">A2:/F21010", ">A3:/F21020.05", ">A4:/F21050", CLOSING])
        first = self.assertBlock(lines, status_screen("BUDGET", 0, 0, ask=False))
        after = self.assertBlock(lines, status_screen("BUDGET", 4, 4, last="1000 to 1099"))
        self.assertLess(first, after)
        self.assertInOrder(lines, [
            "Do you want to select information by department? No",
            "Enter starting account number, or 0 to exit:  1000", "",
            "Enter ending account number, or 0 to exit:  1099", "",
            "Searching for account records...",
            "   Rows Available  #249",
            "Saving spreadsheet file, just a moment please...", "",
            "  Function Menu",
        ])
        self.assertEqual(lines[-1], EXIT)
        self.assertClean()

    def test_department(self):
        lines = self.glqv(start(1) + ["Y", "5", "Y", ".123", "Y", "-.5", "Y", ".05", "1000", "1099", "N", "0"])
        self.assertSheet([">A1:/F21020.05", CLOSING])
        self.assertInOrder(lines, [
            "Do you want to select information by department? Yes", "",
            "Enter the department number .01 to .99 (0 for all) 5",
            "Invalid Department >>5<<", "",
            "Do you want to select information by department? Yes", "",
            "Enter the department number .01 to .99 (0 for all) .123",
            "Invalid Department >>.123<<", "",
            "Invalid Department >>-.5<<", "",
            "Enter the department number .01 to .99 (0 for all) .05", "",
            "Enter starting account number, or 0 to exit:  1000",
        ])
        self.assertBlock(lines, status_screen("BUDGET", 1, 1, last="1000 to 1099", dept=".05"))

    def test_department_zero_is_every_department(self):
        self.glqv(start(1) + ["Y", "0", "1020", "1020", "N", "0"])
        self.assertSheet([">A1:/F21020.05", CLOSING])

    def test_account_numbers_refused_and_accepted(self):
        answers = ["N", "12345", "12a", " 100", "", "00", "1000", "999", "10000", "", "1010", "N", "0"]
        lines = self.glqv(start(1) + answers)
        self.assertSheet([">A1:/F21000", ">A2:/F21010", CLOSING])
        start_prompt = "Enter starting account number, or 0 to exit:  "
        end_prompt = "Enter ending account number, or 0 to exit:  "
        self.assertInOrder(lines, [
            start_prompt + "12345", "", "Invalid Number >>12345<<", "",
            start_prompt + "12a", "", "Invalid Number >>12a<<", "",
            start_prompt + " 100", "", "Invalid Number >> 100<<", "",
            start_prompt, "",
            start_prompt + "00", "",
            start_prompt + "1000", "",
            end_prompt + "999", "Invalid Number >>999<<", "",
            end_prompt + "10000", "Invalid Number >>10000<<", "",
            end_prompt,
            end_prompt + "1010", "",
            "Searching for account records...",
        ])
        # The empty and all-zero answers were asked again without a message.
        self.assertEqual(sum(1 for line in lines if line.startswith("Invalid Number")), 5)

    def test_leading_zero_and_one_main_number(self):
        self.glqv(start(1) + ["N", "0999", "0999", "Y", "N", "1020", "1020", "N", "0"])
        self.assertSheet([">A1:/F2999", ">A2:/F21020.05", CLOSING])

    def test_zero_at_the_first_prompt(self):
        lines = self.glqv(start(1) + ["N", "0", "0"])
        self.assertSheet([CLOSING])
        self.assertNotIn("Searching for account records...", lines)
        self.assertClean()

    def test_zero_at_the_ending_prompt(self):
        self.glqv(start(1) + ["N", "1000", "0", "0"])
        self.assertSheet([CLOSING])

    def test_no_accounts_within_range(self):
        lines = self.glqv(start(1) + ["N", "5000", "6000", "N", "0", "0"])
        self.assertInOrder(lines, ["Searching for account records...", "", "No accounts within range", ""])
        # Nothing taken yet: the status screen asks nothing and the next range follows.
        self.assertEqual(lines.count("   Rows Available  #253"), 2)
        self.assertSheet([CLOSING])

    def test_no_accounts_within_range_after_rows_are_taken(self):
        lines = self.glqv(start(1) + ["N", "1000", "1010", "Y", "N", "5000", "6000", "N", "0"])
        self.assertInOrder(lines, ["No accounts within range"])
        self.assertBlock(lines, status_screen("BUDGET", 2, 2, last="5000 to 6000"))
        self.assertSheet([">A1:/F21000", ">A2:/F21010", CLOSING])

    def test_a_range_added_twice(self):
        lines = self.glqv(start(1) + ["N", "1000", "1010", "Y", "N", "1000", "1010", "N", "0"])
        self.assertBlock(lines, status_screen("BUDGET", 2, 2, last="1000 to 1010", answer="Yes"))
        self.assertBlock(lines, status_screen("BUDGET", 4, 4, last="1000 to 1010"))
        self.assertSheet([">A1:/F21000", ">A2:/F21010", ">A3:/F21000", ">A4:/F21010", CLOSING])


class Overflow(SheetJob):
    ACCOUNTS = [t.account(1000 + k) for k in range(260)]

    def test_accounts_past_row_253_are_counted_not_written(self):
        lines = self.glqv(start(1) + ["N", "1000", "1999", "0"])
        self.assertSheet([">A%d:/F2%d" % (k + 1, 1000 + k) for k in range(253)] + [CLOSING])
        self.assertBlock(lines, status_screen("BUDGET", 260, 260, last="1000 to 1999"))
        self.assertNotIn("Do you want to add another Account Range to the Spreadsheet? No", lines)
        self.assertInOrder(lines, ["The number of available rows has been exceeded...", "",
                                   "Saving spreadsheet file, just a moment please...", "  Function Menu", EXIT])

    def test_a_range_that_fills_the_sheet_exactly(self):
        lines = self.glqv(start(1) + ["N", "1000", "1252", "Y", "N", "1253", "1999", "0"])
        self.assertBlock(lines, status_screen("BUDGET", 253, 253, last="1000 to 1252", answer="Yes"))
        self.assertBlock(lines, status_screen("BUDGET", 260, 260, last="1253 to 1999"))
        self.assertSheet([">A%d:/F2%d" % (k + 1, 1000 + k) for k in range(253)] + [CLOSING])


if __name__ == "__main__":
    t.main()
