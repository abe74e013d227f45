"""Function 3, Use Predefined Budget Template, end to end through the program: the
heading block, the title, the month names, the 56 lines of each account row and
the status screens, with the .QV file checked byte for byte."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as t  # noqa: E402
from test_function1 import CLOSING, EXIT, SheetJob, qvbytes, start, status_screen  # noqa: E402

BUDGET = "     Budget"
ACTUAL = "     Actual"
PROJECTED = "  Projected"

# Row 5, columns falling from BJ to A; row 4; the global commands; the widths.
ROW5 = [("BJ", "    Utilization"), ("BI", "      Adjusted"), ("BH", "      Budgeted"),
        ("BF", "    Utilization"), ("BE", "        Actual"), ("BD", "      Budgeted"),
        ("BB", PROJECTED), ("BA", ACTUAL), ("AZ", BUDGET),
        ("AX", ACTUAL), ("AW", BUDGET), ("AU", ACTUAL), ("AT", BUDGET), ("AR", ACTUAL), ("AQ", BUDGET),
        ("AO", PROJECTED), ("AN", ACTUAL), ("AM", BUDGET),
        ("AK", ACTUAL), ("AJ", BUDGET), ("AH", ACTUAL), ("AG", BUDGET), ("AE", ACTUAL), ("AD", BUDGET),
        ("AB", PROJECTED), ("AA", ACTUAL), ("Z", BUDGET),
        ("X", ACTUAL), ("W", BUDGET), ("U", ACTUAL), ("T", BUDGET), ("R", ACTUAL), ("Q", BUDGET),
        ("O", PROJECTED), ("N", ACTUAL), ("M", BUDGET),
        ("K", ACTUAL), ("J", BUDGET), ("H", ACTUAL), ("G", BUDGET), ("E", ACTUAL), ("D", BUDGET),
        ("B", "        Name"), ("A", "  Number")]
ROW4 = [("BI", "      Year End"), ("BE", "   Year to Date"), ("BB", "ter"), ("BA", " Fourth Quar"),
        ("AO", "er"), ("AN", " Third Quart"), ("AB", "ter"), ("AA", " Second Quar"), ("O", "er"),
        ("N", " First Quart"), ("B", "Account")]
WIDTHS = [("A", 9), ("B", 27), ("C", 3), ("F", 3), ("I", 3), ("L", 3), ("P", 3), ("S", 3), ("V", 3), ("Y", 3),
          ("AC", 3), ("AF", 3), ("AI", 3), ("AL", 3), ("AP", 3), ("AS", 3), ("AV", 3), ("AY", 3), ("BC", 3),
          ("BD", 15), ("BE", 15), ("BF", 15), ("BG", 3), ("BH", 15), ("BI", 15), ("BJ", 15)]
HEADINGS = (['>%s5:"%s' % c for c in ROW5] + ['>%s4:"%s' % c for c in ROW4]
            + ["/W1", "/GOC", "/GRA", "/GF2/GC12"] + [">%s1:/GCC%d" % w for w in WIDTHS])

MONTHS = [("           J", "anuary"), ("          Fe", "bruary"), ("            ", "March"),
          ("            ", "April"), ("            ", "May"), ("            ", "June"),
          ("            ", "July"), ("           A", "ugust"), ("          Se", "ptember"),
          ("           O", "ctober"), ("          No", "vember"), ("          De", "cember")]
# Budget columns of the sheet's twelve months; Actual follows each.
MONTH_COLUMNS = ["D", "G", "J", "Q", "T", "W", "AD", "AG", "AJ", "AQ", "AT", "AW"]
ACTUAL_COLUMNS = ["E", "H", "K", "R", "U", "X", "AE", "AH", "AK", "AR", "AU", "AX"]

ROW8 = ([">%s8:@NA" % c for c in ACTUAL_COLUMNS] + [
    ">BJ8:/F%@IF((BH8=0),0, ((BI8-BH8)+BH8/BH8)",
    ">BI8:@SUM(O8,AB8,AO8,BB8)",
    ">BH8:@SUM(M8,Z8,AM8,AZ8)",
    ">BF8:/F%@IF((BD8=0),0, ((BE8-BD8)+BD8/BD8)",
    ">BD8:@SUM(F8,I8,L8,S8,V8,Y8,AF8,AI8,AL8,AS8,AV8,AY8)",
    ">BE8:@SUM(N8,AA8,AN8,BA8)",
    ">BB8:@SUM(@IF(@ISNA(AR8),AQ8,AR8),@IF(@ISNA(AU8),AT8,AU8),@IF(@ISNA(AX8),AW8,AX8))",
    ">BA8:@SUM(@IF(@ISNA(AR8),0,AR8),@IF(@ISNA(AU8),0,AU8),@IF(@ISNA(AX8),0,AX8))",
    ">AZ8:@SUM(AQ8,AT8,AW8)",
    ">AY8:/AH@IF(@ISNA(AX8),0,AW8)",
    ">AV8:/AH@IF(@ISNA(AU8),0,AT8)",
    ">AS8:/AH@IF(@ISNA(AR8),0,AQ8)",
    ">AO8:@SUM(@IF(@ISNA(AE8),AD8,AE8),@IF(@ISNA(AH8),AG8,AH8),@IF(@ISNA(AK8),AJ8,AK8))",
    ">AN8:@SUM(@IF(@ISNA(AE8),0,AE8),@IF(@ISNA(AH8),0,AH8),@IF(@ISNA(AK8),0,AK8))",
    ">AM8:@SUM(AD8,AG8,AJ8)",
    ">AL8:/AH@IF(@ISNA(AK8),0,AJ8)",
    ">AI8:/AH@IF(@ISNA(AH8),0,AG8)",
    ">AF8:/AH@IF(@ISNA(AE8),0,AD8)",
    ">AB8:@SUM(@IF(@ISNA(R8),Q8,R8),@IF(@ISNA(U8),T8,U8),@IF(@ISNA(X8),W8,X8))",
    ">AA8:@SUM(@IF(@ISNA(R8),0,R8),@IF(@ISNA(U8),0,U8),@IF(@ISNA(X8),0,X8))",
    ">Z8:@SUM(Q8,T8,W8)",
    ">Y8:/AH@IF(@ISNA(X8),0,W8)",
    ">V8:/AH@IF(@ISNA(U8),0,T8)",
    ">S8:/AH@IF(@ISNA(R8),0,Q8)",
    ">O8:@SUM(@IF(@ISNA(E8),D8,E8),@IF(@ISNA(H8),G8,H8),@IF(@ISNA(K8),J8,K8))",
    ">N8:@SUM(@IF(@ISNA(E8),0,E8),@IF(@ISNA(H8),0,H8),@IF(@ISNA(K8),0,K8))",
    ">M8:@SUM(D8,G8,J8)",
    ">L8:/AH@IF(@ISNA(K8),0,J8)",
    ">I8:/AH@IF(@ISNA(H8),0,G8)",
    ">F8:/AH@IF(@ISNA(E8),0,D8)",
])

TITLE = "Annual Operating Budget and Actual Comparison"
TITLE_LINES = ['>B2:"Annual Operating Budget and', '>C2:" Ac', '>D2:"tual Compari', '>E2:"son']

# name, budgets 1 to 12 (as the program writes them)
ACCOUNTS = {
    "1000": ("Cash in Bank", [str(100 + k) for k in range(1, 13)]),
    "1010": ("Petty Cash", ["0"] * 12),
    "1020.05": ("Receivables, East", ["12.5", "-3", "1500", "0.05"] + [str(2000 + k) for k in range(5, 13)]),
    "1050": ("Inventory", [str(k * 1000) for k in range(1, 13)]),
    "2000": ("Payables", [str(9000 + k) for k in range(1, 13)]),
}
LEDGER = [t.account(n, name, budgets=budgets) for n, (name, budgets) in ACCOUNTS.items()]


def month_names(first):
    """Row 4's month names, the sheet starting with calendar month `first`."""
    out = []
    for k in range(12):
        head, tail = MONTHS[(first - 1 + k) % 12]
        out += ['>%s4:"%s' % (MONTH_COLUMNS[k], head), '>%s4:"%s' % (ACTUAL_COLUMNS[k], tail)]
    return out


def account_row(row, number, period=1):
    """The 56 lines of an account row; the sheet's first month takes budget `period`."""
    name, budgets = ACCOUNTS[number]
    r = str(row)
    out = ['>B%s:/FL"%s' % (r, name)]
    for k in range(12):
        out.append(">%s%s:%s" % (MONTH_COLUMNS[k], r, budgets[(period - 1 + k) % 12]))
    out += [line.replace("8", r) for line in ROW8]
    out.append(">A%s:/F2%s" % (r, number))
    return out


class Template(SheetJob):
    ACCOUNTS = LEDGER

    def test_heading_title_january_and_rows(self):
        lines = self.glqv(start(3) + ["Y", TITLE, "1", "Y", "Y", "N", "1000", "1099", "N", "0"])
        rows = [line for row, n in enumerate(["1000", "1010", "1020.05", "1050"], 8) for line in account_row(row, n)]
        self.assertEqual(len(rows), 4 * 56)
        self.assertSheet(HEADINGS + TITLE_LINES + month_names(1) + rows + [CLOSING])
        self.assertInOrder(lines, [
            "Do you want a title for the template heading? Yes",
            "Enter title (111 characters maximum) : " + TITLE, "",
            "*********************", "  Select Month Menu", "*********************", "",
            "1)    January", "9)    September", "10)   October", "12)   December", "",
            "Select the beginning month of the GL fiscal year, or 0 to exit:  1", "", "",
            "Do you want your spreadsheet to begin with this month? Yes",
        ])
        self.assertBlock(lines, status_screen("BUDGET", 0, 7, answer="Yes"))
        self.assertBlock(lines, status_screen("BUDGET", 4, 11, last="1000 to 1099"))
        self.assertClean()

    def test_spreadsheet_lines_match_the_documented_examples(self):
        self.glqv(start(3) + ["N", "1", "Y", "Y", "N", "1000", "1000", "N", "0"])
        data = self.read("BUDGET.QV").decode("latin-1")
        for line in [">A1:/GCC9", ">BJ1:/GCC15", ">M8:@SUM(D8,G8,J8)", ">D8:101", ">AW8:112", ">A8:/F21000",
                     ">BB8:@SUM(@IF(@ISNA(AR8),AQ8,AR8),@IF(@ISNA(AU8),AT8,AU8),@IF(@ISNA(AX8),AW8,AX8))"]:
            self.assertIn("\r\n" + line + "\r\n", data)

    def test_no_title_fiscal_july_sheet_january(self):
        lines = self.glqv(start(3) + ["N", "7", "N", "1", "Y", "N", "1000", "1020", "N", "0"])
        rows = [line for row, n in enumerate(["1000", "1010", "1020.05"], 8) for line in account_row(row, n, 7)]
        self.assertSheet(HEADINGS + month_names(1) + rows + [CLOSING])
        sheet = self.read("BUDGET.QV").decode("latin-1").split("\r\n")
        self.assertFalse([line for line in sheet if line[:3] in (">B2", ">C2", ">D2")])
        # Budget 7 in the sheet's first month, budget 1 in its seventh.
        self.assertIn(">D8:107", sheet)
        self.assertIn(">AD8:101", sheet)
        self.assertIn(">AW8:106", sheet)
        self.assertInOrder(lines, [
            "Do you want a title for the template heading? No", "",
            "Select the beginning month of the GL fiscal year, or 0 to exit:  7",
            "Do you want your spreadsheet to begin with this month? No", "",
            "1)    January", "12)   December", "",
            "Select the starting month for the spreadsheet, or 0 to exit:  1",
        ])

    def test_month_names_from_march(self):
        self.glqv(start(3) + ["N", "3", "Y", "N", "0"])
        names = month_names(3)
        self.assertEqual(names[:2], ['>D4:"            ', '>E4:"March'])
        self.assertEqual(names[-2:], ['>AW4:"          Fe', '>AX4:"bruary'])
        self.assertSheet(HEADINGS + names + [CLOSING])

    def test_sheet_from_april_in_a_year_from_october(self):
        # Period of the sheet's first month: ((4 - 10 + 12) mod 12) + 1 = 7.
        self.glqv(start(3) + ["N", "10", "N", "4", "Y", "N", "1050", "1050", "N", "0"])
        self.assertSheet(HEADINGS + month_names(4) + account_row(8, "1050", 7) + [CLOSING])

    def test_zero_at_either_month_question(self):
        old = qvbytes([">A1:/F21000", CLOSING])
        for answers in (["0"], [""], ["7", "N", "0"], ["7", "N", ""]):
            with self.subTest(answers=answers):
                with open(self.path("BUDGET.QV"), "wb") as f:
                    f.write(old)
                lines = self.glqv(start(3) + ["N"] + answers)
                self.assertEqual(lines[-1], EXIT)
                self.assertEqual(self.read("BUDGET.QV"), old)
                self.assertFalse(os.path.exists(self.path("BUDGET.BAK")))
                self.assertClean()


class TemplateOverflow(SheetJob):
    ACCOUNTS = [t.account(1000 + k, "A%d" % k) for k in range(250)]

    def test_rows_past_253_are_counted_not_written(self):
        lines = self.glqv(start(3) + ["N", "1", "Y", "Y", "N", "1000", "1999", "0"])
        self.assertBlock(lines, status_screen("BUDGET", 250, 257, last="1000 to 1999"))
        sheet = self.read("BUDGET.QV").rstrip(b"\x1a").decode("latin-1").split("\r\n")[:-1]
        heads = [line.split(":")[0] for line in sheet if line.startswith(">")]
        self.assertEqual(len(heads), len(set(heads)), "a cell written twice")
        self.assertFalse([h for h in heads if h.endswith("254")])
        self.assertEqual(sheet.count(">M8:@SUM(D8,G8,J8)"), 1)
        self.assertEqual(sheet[-2], ">A253:/F21245")
        self.assertEqual(sheet[-1], CLOSING)
        self.assertEqual(len(sheet), len(HEADINGS) + 24 + 246 * 56 + 1)


if __name__ == "__main__":
    t.main()
