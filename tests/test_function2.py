"""Function 2, Extract Account Information, end to end through the program: the
old spreadsheet is copied line by line into its new version, with the chosen
items' cells after each account row of the range (and department)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as t  # noqa: E402

# The chart of accounts: number, name, six amounts, twelve budgets.
ACCOUNTS = [
    ("1000", "Cash", ("1234.56", "2000", "3000.5", "-100", "200", "300"), [10 + k for k in range(1, 13)]),
    ("1000.05", "Cash East", ("5", "6", "7", "8", "9", "10"), [100 + k for k in range(1, 13)]),
    ("1000.5", "Cash West", ("50", "60", "70", "80", "90", "100"), [500 + k for k in range(1, 13)]),
    ("1010", "Bank, main", ("1", "2", "3", "4", "5", "6"), [1000 + k for k in range(1, 13)]),
    ("2000", "Payables", ("-7.25", "-8", "-9", "-10", "-11", "-12"), [2000 + k for k in range(1, 13)]),
    ("2000.05", "Payables East", ("0.05", "0", "0", "0", "0", "0"), [3000 + k for k in range(1, 13)]),
]
DATA = {number: (name, amounts, budgets) for number, name, amounts, budgets in ACCOUNTS}

# An account spreadsheet as function 1 writes it; 1500 is not in the index.
SHEET_ACCOUNTS = ["1000", "1000.05", "1000.5", "1010", "1500", "2000", "2000.05"]
ACCOUNT_SHEET = [">A%d:/F2%s" % (row, acct) for row, acct in enumerate(SHEET_ACCOUNTS, 1)] + ["/X>A1:>A1:"]

# A budget template, written by hand in the form of function 3.
TEMPLATE_ROWS = [(8, "1000"), (9, "1010"), (10, "1500"), (11, "2000")]
TEMPLATE_HEAD = [">A1:/GCC9", ">B1:/GCC20", "/W1", "/GOC", "/GRA", "/GF2/GC12", ">B2:\"Annual Budget",
                 ">B4:\"Account", ">D4:\"           J", ">E4:\"anuary", ">A5:\"  Number", ">B5:\"Name",
                 ">D5:\"  Budget", ">E5:\"  Actual"]

CLOSING = "/X>A1:>A1:"

ITEM_LABELS = ["Account Name", "Month to Date Amount", "Quarter to Date Amount", "Year to Date Amount",
               "Previous Month to Date Amount", "Previous Quarter to Date Amount",
               "Previous Year to Date Amount", "Budget Information"]
ITEM_ARROWS = ["  =====================>  ", "  =============>  ", "  ===========>  ", "  ==============>  ",
               "  ====>  ", "  ==>  ", "  =====>  ", "  ===============>  "]


def template_row(row, acct):
    name = DATA.get(acct, ("Unknown",))[0]
    return ['>B%d:/FL"%s' % (row, name), ">D%d:11" % row, ">E%d:@NA" % row,
            ">F%d:@IF(E%d=@NA,0,D%d)" % (row, row, row), ">A%d:/F2%s" % (row, acct)]


TEMPLATE = TEMPLATE_HEAD + [line for row, acct in TEMPLATE_ROWS for line in template_row(row, acct)] + [CLOSING]


def cells(row, acct, columns, period=0):
    """The new cells of a row: columns maps item (1 to 8) to column letters."""
    if acct not in DATA:
        return []
    name, amounts, budgets = DATA[acct]
    out = []
    for item in sorted(columns):
        col = columns[item]
        if item == 1:
            out.append('>%s%d:/FL"%s' % (col, row, name))
        elif item == 8:
            out.append(">%s%d:/F$%s" % (col, row, budgets[period - 1]))
        else:
            out.append(">%s%d:/F$%s" % (col, row, amounts[item - 2]))
    return out


def expect_account_sheet(columns, lo=0, hi=9999, dept=None, period=0):
    """The account sheet after an extraction of the items into their columns."""
    out = []
    for row, acct in enumerate(SHEET_ACCOUNTS, 1):
        out.append(">A%d:/F2%s" % (row, acct))
        main = int(float(acct))
        in_dept = dept is None or round((float(acct) - main) * 100) == round(dept * 100)
        if lo <= main <= hi and in_dept:
            out += cells(row, acct, columns, period)
    return out + [CLOSING]


def crlf(lines):
    return b"".join(line.encode("latin-1") + b"\r\n" for line in lines)


def start(*job):
    """Answers from the start to the extraction's first question: hard disk, the
    ledger in the start directory, function 2, the name and its directory."""
    return ["Y", "", "2"] + list(job)


class Extraction(t.Scratch):
    def setUp(self):
        super().setUp()
        t.need(t.GLQV, t.LEDGER)
        t.build_ledger(self.dir, [t.account(n, name, amounts, budgets) for n, name, amounts, budgets in ACCOUNTS])

    def put(self, name, lines, tail=b""):
        data = crlf(lines) + tail
        with open(self.path(name), "wb") as f:
            f.write(data)
        return data

    def glqv(self, lines, status=0):
        code, out, err = t.run(stdin=t.answers(*lines), cwd=self.dir, timeout=30)
        text = out.decode("latin-1")
        self.assertEqual(code, status, text[-3000:] + err.decode("latin-1"))
        return text

    def sheet(self, name="BUDGET.QV"):
        """The spreadsheet's lines as bytes, without the 0x1A padding."""
        data = self.read(name)
        self.assertEqual(len(data) % 128, 0)
        body = data.rstrip(b"\x1a")
        self.assertNotIn(b"\x1a", body)
        return body

    def assertSaved(self, old, new_lines):
        self.assertEqual(self.sheet(), crlf(new_lines))
        self.assertEqual(self.read("BUDGET.BAK"), old)
        self.assertFalse(os.path.exists(self.path("BUDGET.$$$")))

    def assertUntouched(self, old):
        self.assertEqual(self.read("BUDGET.QV"), old)
        self.assertFalse(os.path.exists(self.path("BUDGET.$$$")))
        self.assertFalse(os.path.exists(self.path("BUDGET.BAK")))


class IntoSheets(Extraction):
    def test_account_sheet_all_accounts(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "1", "B", "0", "0"))
        self.assertSaved(old, expect_account_sheet({1: "B", 2: "E"}))
        self.assertIn("Extracting data...", text)
        self.assertIn("Saving spreadsheet file, just a moment please...", text)
        # the key of the sheet's 1000.5 is 1000.50
        self.assertIn(b'>B3:/FL"Cash West\r\n>E3:/F$50\r\n', self.sheet())

    def test_account_sheet_range(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start("BUDGET", "", "N", "N", "1000", "1999", "4", "F", "0", "0"))
        self.assertSaved(old, expect_account_sheet({4: "F"}, 1000, 1999))
        self.assertIn("Account Range  >>> 1000 to 1999 <<<", text)

    def test_budget_template_all_and_range(self):
        for job, lo, hi in ((["Y"], 0, 9999), (["N", "1000", "1999"], 1000, 1999)):
            with self.subTest(job=job):
                old = self.put("BUDGET.QV", TEMPLATE)
                if os.path.exists(self.path("BUDGET.BAK")):
                    os.remove(self.path("BUDGET.BAK"))
                self.glqv(start("BUDGET", "", "N", *job, "2", "E", "0", "0"))
                want = list(TEMPLATE_HEAD)
                for row, acct in TEMPLATE_ROWS:
                    want += template_row(row, acct)
                    if lo <= int(acct) <= hi:
                        want += cells(row, acct, {2: "E"})
                self.assertSaved(old, want + [CLOSING])
                # the row's @NA stays before the new Actual cell
                self.assertIn(b">E8:@NA\r\n>F8:@IF(E8=@NA,0,D8)\r\n>A8:/F21000\r\n>E8:/F$1234.56\r\n",
                              self.sheet())

    def test_sheet_made_by_function_1_then_extracted(self):
        # function 1 makes BUDGET.QV with 1000 to 1999; function 2 then takes the
        # offered default name
        self.glqv(["Y", "", "1", "BUDGET", "", "N", "1000", "1999", "N",
                   "2", "", "", "N", "Y", "1", "B", "0", "0"])
        made = self.read("BUDGET.BAK")
        accts = ["1000", "1000.05", "1000.5", "1010"]
        self.assertEqual(made.rstrip(b"\x1a"),
                         crlf([">A%d:/F2%s" % (r, a) for r, a in enumerate(accts, 1)] + [CLOSING]))
        want = []
        for r, a in enumerate(accts, 1):
            want += [">A%d:/F2%s" % (r, a)] + cells(r, a, {1: "B"})
        self.assertEqual(self.sheet(), crlf(want + [CLOSING]))

    def test_extracting_again_keeps_earlier_cells(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "0", "0"))
        first = self.read("BUDGET.QV")
        self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "3", "G", "0", "0"))
        want = []
        for row, acct in enumerate(SHEET_ACCOUNTS, 1):
            want += [">A%d:/F2%s" % (row, acct)] + cells(row, acct, {2: "E"}) + cells(row, acct, {2: "E", 3: "G"})
        self.assertSaved(first, want + [CLOSING])
        self.assertNotEqual(old, first)


class Mends(Extraction):
    def test_closing_line_stays_last_after_row_1(self):
        cases = [
            ([">A1:/F21000", CLOSING], [">A1:/F21000", ">E1:/F$1234.56", CLOSING]),
            ([">A1:/F21000", CLOSING, "/W1", ">C1:5"], [">A1:/F21000", ">E1:/F$1234.56", CLOSING, "/W1", ">C1:5"]),
        ]
        for old_lines, new_lines in cases:
            with self.subTest(old=old_lines):
                for f in ("BUDGET.BAK",):
                    if os.path.exists(self.path(f)):
                        os.remove(self.path(f))
                old = self.put("BUDGET.QV", old_lines)
                self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "0", "0"))
                self.assertSaved(old, new_lines)

    def test_department_restricts_the_rows(self):
        cases = [
            # department, all accounts or a range, the range's bounds
            (".05", ["Y"], 0, 9999, 0.05),
            (".05", ["N", "1000", "1999"], 1000, 1999, 0.05),
            (".5", ["Y"], 0, 9999, 0.5),
            ("0", ["Y"], 0, 9999, None),
        ]
        for dept, job, lo, hi, value in cases:
            with self.subTest(dept=dept, job=job):
                if os.path.exists(self.path("BUDGET.BAK")):
                    os.remove(self.path("BUDGET.BAK"))
                old = self.put("BUDGET.QV", ACCOUNT_SHEET)
                self.glqv(start("BUDGET", "", "Y", dept, *job, "2", "E", "0", "0"))
                self.assertSaved(old, expect_account_sheet({2: "E"}, lo, hi, value))
        # department .5 finds the sheet's 1000.5 under the key 1000.50
        self.assertIn(b">A3:/F21000.5\r\n>E3:/F$50\r\n", self.sheet())


class Dialogue(Extraction):
    def test_menu_texts_and_column_answers(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start(
            "BUDGET", "", "N", "Y",
            "2", "a", "A", "BL", "ABC", "b",   # item 2: refused four times, then B
            "3", "B", "BK",                    # item 3: B is taken, BK
            "2", "",                           # item 2 cleared
            "3", "B",                          # item 3 moves to the freed B
            "4", "BK",                         # item 4 takes the freed BK
            "1", "Z", "1", "AA",               # item 1: Z, then AA
            "0", "0"))
        for answer in ("A", "A", "BL", "ABC"):
            self.assertIn("Invalid Column >>%s<<" % answer, text)
        self.assertEqual(text.count("Invalid Column >>"), 4)
        self.assertEqual(text.count("Column already selected this pass...clear previous entry first"), 1)
        self.assertGreaterEqual(text.count("\x07"), 5)
        self.assertIn("*********************\r\n  Extract Data Menu\r\n*********************", text)
        self.assertIn("**************************\r\n  Extract Data Procedure\r\n**************************", text)
        self.assertIn("Current Spreadsheet  >>> BUDGET <<<", text)
        self.assertIn("Account Range  >>> All Accounts <<<", text)
        self.assertIn("     Data Item                           Column\r\n"
                      "     =========                           ======\r\n", text)
        self.assertIn("Select as many items as you wish, Enter '0' when done: ", text)
        self.assertIn("Enter a destination column B - BK, (RETURN to clear): ", text)
        # the last menu: every item line, with arrows and letters where chosen
        last = text[text.rindex("     =========                           ======"):]
        chosen = {1: "AA", 3: "B", 4: "BK"}
        for k in range(1, 9):
            line = "%d)   %s" % (k, ITEM_LABELS[k - 1])
            if k in chosen:
                line += ITEM_ARROWS[k - 1] + chosen[k]
                self.assertEqual(len(ITEM_LABELS[k - 1] + ITEM_ARROWS[k - 1]), 38)
            self.assertIn("\r\n" + line + "\r\n", last)
        self.assertSaved(old, expect_account_sheet({1: "AA", 3: "B", 4: "BK"}))

    def test_budget_month_questions(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start(
            "BUDGET", "", "N", "Y",
            "8", "F", "0", "7", "", "x", "3",   # July and March: period 9 (after refusals)
            "0", "0"))
        self.assertEqual(text.count("Select the beginning month of the GL fiscal year: "), 2)
        self.assertEqual(text.count("Select the month of the GL budget to be extracted: "), 2)
        self.assertIn("improper input - reenter", text)
        self.assertSaved(old, expect_account_sheet({8: "F"}, period=9))

    def test_budget_month_asked_again(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start(
            "BUDGET", "", "N", "Y",
            "8", "F", "7", "3",     # period 9
            "8", "F", "1", "12",    # the same column again: asked again, period 12
            "0", "0"))
        self.assertEqual(text.count("Select the beginning month of the GL fiscal year: "), 2)
        self.assertEqual(text.count("Select the month of the GL budget to be extracted: "), 2)
        self.assertSaved(old, expect_account_sheet({8: "F"}, period=12))


class Abandon(Extraction):
    def test_zero_at_first_menu_or_range_prompt(self):
        for job in (["Y", "0"], ["N", "0"], ["N", "1000", "0"]):
            with self.subTest(job=job):
                old = self.put("BUDGET.QV", ACCOUNT_SHEET)
                text = self.glqv(start("BUDGET", "", "N", *job, "0"))
                self.assertIn("Abandoning spreadsheet file...", text)
                self.assertNotIn("Extracting data...", text)
                self.assertUntouched(old)

    def test_clearing_the_only_column_abandons(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "2", "", "0", "0"))
        self.assertIn("Abandoning spreadsheet file...", text)
        self.assertUntouched(old)

    def test_missing_sheet_try_again(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        text = self.glqv(start("NOPE", "", "Y", "BUDGET", "", "N", "Y", "2", "E", "0", "0"))
        self.assertIn("No NOPE.QV file was found on ", text)
        self.assertIn("Do you want to try again?", text)
        self.assertIn("or press return for the default  >>NOPE<<", text)
        self.assertSaved(old, expect_account_sheet({2: "E"}))
        self.assertFalse(os.path.exists(self.path("NOPE.$$$")))

    def test_missing_sheet_no(self):
        text = self.glqv(start("NOPE", "", "N"))
        self.assertIn("No NOPE.QV file was found on ", text)
        self.assertIn("Exiting back to the system...", text)
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if not f.startswith("GL")), [])

    def test_unreadable_account_record(self):
        old = self.put("BUDGET.QV", ACCOUNT_SHEET)
        with open(self.path("GLACCT.DAT"), "r+b") as f:
            f.truncate(384)   # the first account only
        text = self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "0"), status=1)
        self.assertIn("Fatal Error in GLACCT.DAT", text)
        self.assertUntouched(old)
        self.assertFalse(os.path.exists(self.path("TREESTAK.TMP")))


class ForeignSheet(Extraction):
    def test_lines_are_copied_as_read(self):
        long_line = "y" * 5000
        old_lines = ["", "plain text, with \"quotes\" and, commas", ">A1:/F21000", "", long_line,
                     ">B1:x", ">A2:/F29999", ">A3:/F21010", ">AB4:/F21000", ">A5:/G21000", ">A6:\"1000",
                     "a\rb"]
        old = self.put("BUDGET.QV", old_lines, tail=b"a last line without its end")
        self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "0", "0"))
        want = (old_lines[:6] + cells(1, "1000", {2: "E"}) + [">A2:/F29999", ">A3:/F21010"]
                + cells(3, "1010", {2: "E"}) + old_lines[8:] + ["a last line without its end"])
        self.assertSaved(old, want)

    def test_closing_line_without_its_line_end_stays_last(self):
        for rows in (["1000", "1010"], ["1000"]):
            with self.subTest(rows=rows):
                body = [">A%d:/F2%s" % (k + 1, a) for k, a in enumerate(rows)]
                old = self.put("BUDGET.QV", body, tail=b"/X>A1:>A1:")
                self.glqv(start("BUDGET", "", "N", "Y", "2", "E", "0", "0"))
                want = []
                for k, a in enumerate(rows):
                    want += [body[k]] + cells(k + 1, a, {2: "E"})
                self.assertSaved(old, want + ["/X>A1:>A1:"])


if __name__ == "__main__":
    t.main()
