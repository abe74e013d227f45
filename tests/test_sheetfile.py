"""The life of a job's spreadsheet file, end to end: the name rules, the default
name of the next job, .BAK over a non-empty .QV, the .$$$ output that never stays
behind, and full disks and failed renames that lose nothing."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as t  # noqa: E402
from test_function1 import CLOSING, SheetJob, qvbytes, start, status_screen  # noqa: E402

LEDGER = [t.account(n, "Account %s" % n, budgets=[k * 7 for k in range(1, 13)])
          for n in ("1000", "1010", "1020.05", "1050", "2000")]
OLD = qvbytes([">A1:/F2777", CLOSING])
OLDER = qvbytes([">A1:/F2666", ">A2:/F2667", CLOSING])
NAME_LINE = "Enter a Spreadsheet filename, "

# A whole template job, from the Function Menu on: no title, the year and the sheet
# from January, one range of four accounts.
TEMPLATE_JOB = ["3", "BUDGET", "", "N", "1", "Y", "Y", "N", "1000", "1099", "N", "0"]


class Names(SheetJob):
    ACCOUNTS = LEDGER

    def test_name_rules(self):
        lines = self.glqv(["Y", "", "1", "", "MY SHEET", "ABCDEFGHI", "bud-1", "mysheet", "", "N", "0", "0"])
        self.assertSheet([CLOSING], "MYSHEET.QV")
        prompt = "8 characters maximum, A thru Z and 0 thru 9, only > "
        self.assertInOrder(lines, [
            NAME_LINE, prompt,
            NAME_LINE, prompt + "MY SHEET", "", "Invalid filename >>MY SHEET<<", "",
            NAME_LINE, prompt + "ABCDEFGHI", "", "Invalid filename >>ABCDEFGHI<<", "",
            NAME_LINE, prompt + "bud-1", "", "Invalid filename >>BUD-1<<", "",
            NAME_LINE, prompt + "mysheet", "",
            "Enter the Drive/Directory for the MYSHEET.QV file: ",
            "Opening the Spreadsheet file, just a moment please...",
        ])
        # The empty answer without a default was asked again without a message.
        self.assertEqual(lines.count(NAME_LINE), 5)
        self.assertEqual(sum(1 for line in lines if line.startswith("Invalid filename")), 3)
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith("MYSHEET")), ["MYSHEET.QV"])

    def test_default_name_and_backups_over_two_jobs(self):
        with open(self.path("ABCD1234.QV"), "wb") as f:
            f.write(OLD)
        with open(self.path("ABCD1234.BAK"), "wb") as f:
            f.write(OLDER)
        lines = self.glqv(["Y", "", "1", "ABCD1234", "", "N", "1000", "1010", "N",
                           "1", "", "", "N", "1050", "1050", "N", "0"])
        self.assertInOrder(lines, [
            NAME_LINE, "Saving spreadsheet file, just a moment please...",
            NAME_LINE + "or press return for the default  >>ABCD1234<<",
            "8 characters maximum, A thru Z and 0 thru 9, only > ", "",
            "Enter the Drive/Directory for the ABCD1234.QV file: ",
        ])
        # Each spreadsheet counts its own accounts.
        self.assertBlock(lines, status_screen("ABCD1234", 2, 2, last="1000 to 1010"))
        self.assertBlock(lines, status_screen("ABCD1234", 1, 1, last="1050 to 1050"))
        self.assertSheet([">A1:/F21050", CLOSING], "ABCD1234.QV")
        self.assertEqual(self.read("ABCD1234.BAK"), qvbytes([">A1:/F21000", ">A2:/F21010", CLOSING]))
        self.assertClean("ABCD1234")


class LifeCycle(SheetJob):
    ACCOUNTS = LEDGER
    JOB = start(1) + ["N", "1000", "1010", "N", "0"]
    NEW = [">A1:/F21000", ">A2:/F21010", CLOSING]

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_bak_over_a_non_empty_qv(self):
        self.put("BUDGET.QV", OLD)
        self.put("BUDGET.BAK", OLDER)
        self.glqv(self.JOB)
        self.assertSheet(self.NEW)
        self.assertEqual(self.read("BUDGET.BAK"), OLD)
        self.assertClean()

    def test_no_bak_without_a_qv(self):
        self.glqv(self.JOB)
        self.assertSheet(self.NEW)
        self.assertFalse(os.path.exists(self.path("BUDGET.BAK")))
        self.put("OTHER.BAK", OLDER)
        self.glqv(start(1, "OTHER") + ["N", "1000", "1010", "N", "0"])
        self.assertEqual(self.read("OTHER.BAK"), OLDER)
        self.assertClean()

    def test_an_empty_qv_is_replaced_without_a_backup(self):
        for older in (None, OLDER):
            with self.subTest(bak=older is not None):
                self.put("BUDGET.QV", b"")
                if older:
                    self.put("BUDGET.BAK", older)
                self.glqv(self.JOB)
                self.assertSheet(self.NEW)
                if older:
                    self.assertEqual(self.read("BUDGET.BAK"), older)
                else:
                    self.assertFalse(os.path.exists(self.path("BUDGET.BAK")))
                self.assertClean()

    def test_beside_the_ledger_or_in_another_directory(self):
        os.mkdir(self.path("OUT"))
        lines = self.glqv(start(1, "BUDGET", "OUT") + ["N", "1000", "1010", "N", "0"])
        self.assertIn("(Drive/Directory is: C:OUT)", lines)
        self.assertSheet(self.NEW, os.path.join("OUT", "BUDGET.QV"))
        self.assertFalse(os.path.exists(self.path("BUDGET.QV")))
        self.assertEqual(os.listdir(self.path("OUT")), ["BUDGET.QV"])
        self.glqv(self.JOB)
        self.assertSheet(self.NEW)
        self.assertTrue(os.path.exists(self.path("GLACCT.DAT")))
        self.assertClean()


def fault_report(path):
    """The lines "kind pattern count" of a fault report, as a dictionary."""
    counts = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                counts[(parts[0], parts[1])] = int(parts[2])
    return counts


class Faults(SheetJob):
    ACCOUNTS = LEDGER

    def setUp(self):
        super().setUp()
        t.need(t.FAULTS)

    def prepare(self):
        with open(self.path("BUDGET.QV"), "wb") as f:
            f.write(OLD)
        with open(self.path("BUDGET.BAK"), "wb") as f:
            f.write(OLDER)

    def faulty(self, fault, answers):
        return self.glqv(answers, status=1, binary=t.FAULTS,
                         env={"GLQV_FAULT": fault, "GLQV_FAULT_REPORT": self.path("report.txt")})

    def blockwrites(self):
        """The block writes of the template job to its .$$$ file."""
        report = self.path("report.txt")
        self.glqv(["Y", ""] + TEMPLATE_JOB, binary=t.FAULTS,
                  env={"GLQV_FAULT": "blockwrite:*.$$$:30000", "GLQV_FAULT_REPORT": report})
        count = fault_report(report).get(("blockwrite", "*.$$$"))
        self.assertIsNotNone(count, "no count for blockwrite *.$$$ in the fault report")
        self.assertEqual(count, len(self.read("BUDGET.QV")) // 128)
        os.remove(self.path("BUDGET.QV"))
        os.remove(report)
        return count

    def assertNothingLost(self, lines):
        self.assertEqual(lines[-1], "Disk space exceeded on " + self.dos())
        self.assertEqual(self.read("BUDGET.QV"), OLD)
        self.assertEqual(self.read("BUDGET.BAK"), OLDER)
        self.assertClean()

    def test_block_write_failures_of_a_template(self):
        blocks = self.blockwrites()
        self.assertGreater(blocks, 4)
        for k in (1, blocks // 2, blocks):
            with self.subTest(block=k):
                self.prepare()
                lines = self.faulty("blockwrite:*.$$$:%d" % k, ["Y", ""] + TEMPLATE_JOB)
                self.assertNothingLost(lines)
                if k == blocks:
                    # The last block is written when the file is closed, after the
                    # Saving line.
                    self.assertInOrder(lines, ["Saving spreadsheet file, just a moment please...",
                                               "Disk space exceeded on " + self.dos()])
                else:
                    self.assertNotIn("Saving spreadsheet file, just a moment please...", lines)

    def test_close_failure(self):
        self.prepare()
        lines = self.faulty("close:*.$$$:1", ["Y", ""] + TEMPLATE_JOB)
        self.assertInOrder(lines, ["Saving spreadsheet file, just a moment please...",
                                   "Disk space exceeded on " + self.dos()])
        self.assertNothingLost(lines)

    def test_rename_of_the_old_qv_fails(self):
        self.prepare()
        lines = self.faulty("rename:*.QV:1", start(1) + ["N", "1000", "1010", "N"])
        self.assertEqual(lines[-1], "Fatal error renaming %s to %s" % (self.dos("BUDGET.QV"), self.dos("BUDGET.BAK")))
        self.assertEqual(self.read("BUDGET.QV"), OLD)
        self.assertClean()

    def test_rename_of_the_new_sheet_fails(self):
        self.prepare()
        lines = self.faulty("rename:*.$$$:1", start(1) + ["N", "1000", "1010", "N"])
        self.assertEqual(lines[-1], "Fatal error renaming %s to %s" % (self.dos("BUDGET.$$$"), self.dos("BUDGET.QV")))
        self.assertEqual(self.read("BUDGET.BAK"), OLD)
        self.assertClean()


class RealFullDisk(SheetJob):
    """A tiny tmpfs mapped as drive E: fills up while the template is written."""

    ACCOUNTS = LEDGER

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs needs root")
        self.mnt = tempfile.mkdtemp(prefix="glqv-tmpfs-")
        proc = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", self.mnt],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if proc.returncode != 0:
            os.rmdir(self.mnt)
            raise unittest.SkipTest("cannot mount a tmpfs here: %s" % proc.stderr.decode(errors="replace").strip())

    def tearDown(self):
        subprocess.run(["umount", self.mnt], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        os.rmdir(self.mnt)
        super().tearDown()

    def test_a_full_disk_loses_nothing(self):
        with open(os.path.join(self.mnt, "BUDGET.QV"), "wb") as f:
            f.write(OLD)
        answers = ["Y", "", "3", "BUDGET", "E:\\", "N", "1", "Y", "Y", "N", "1000", "1099", "N", "0"]
        lines = self.glqv(answers, status=1, env={"GLQV_DRIVES": "E=" + self.mnt})
        self.assertEqual(lines[-1], "Disk space exceeded on E:\\")
        with open(os.path.join(self.mnt, "BUDGET.QV"), "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(os.listdir(self.mnt), ["BUDGET.QV"])
        self.assertClean()


if __name__ == "__main__":
    t.main()
