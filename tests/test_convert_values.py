"""glqv-convert's stored values, checked by three independent readers.

Every formula cell of every output carries the value the converter computed. The
values read straight from the files (the XML of .ods and .fods; the .xlsx through
openpyxl) must equal values worked out here with exact decimals, and LibreOffice
(recalculating on load, in a profile of its own) and Gnumeric's `ssconvert
--recalc` must compute the same from the live formulas. A table of small sheets
covers the evaluation's edge cases; a budget template made by the program itself
covers the real thing; a PDF exported by LibreOffice shows the template's spread
captions whole. Each reader's cases skip with a message where it is absent."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile
from decimal import Decimal, getcontext

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402
from test_convert import (Document, colnum, convert, need_convert, qvfile, q,  # noqa: E402
                          template_cells, ROUND, MONTH_ACTUAL, MONTH_TODATE, WIDTHS)

getcontext().prec = 40

SANITIZED = os.environ.get("GLQV_SANITIZED") == "1"
SOFFICE = None if SANITIZED else shutil.which("soffice")
SSCONVERT = None if SANITIZED else shutil.which("ssconvert")
PDFTOTEXT = shutil.which("pdftotext")
LATER = "real spreadsheets are left to the normal pass"
NOSOFFICE = LATER if SANITIZED else ("soffice is not installed: install Debian's libreoffice-calc-nogui "
                                     "(tools/setup-deps.sh does it when run as root)")
NOSSCONVERT = LATER if SANITIZED else ("ssconvert is not installed: install Debian's gnumeric "
                                       "(tools/setup-deps.sh does it when run as root)")
NOPDFTOTEXT = "pdftotext is not installed: install Debian's poppler-utils (tools/setup-deps.sh does it)"


def openpyxl_python():
    """The interpreter that can import openpyxl: this one, else Debian's own."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import openpyxl"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


OPENPYXL = openpyxl_python()
NOOPENPYXL = ("openpyxl is not importable: install Debian's python3-openpyxl "
              "(tools/setup-deps.sh does it when run as root)")

READER = r"""
import json, sys, openpyxl
out = {}
for data_only in (True, False):
    sheet = openpyxl.load_workbook(sys.argv[1], data_only=data_only).active
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is not None:
                out.setdefault(cell.coordinate, {})["value" if data_only else "written"] = str(cell.value)
                out[cell.coordinate]["format"] = cell.number_format
                out[cell.coordinate]["font"] = cell.font.name
print(json.dumps(out))
"""


WIDTHS_READER = r"""
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps({k: d.width for k, d in sheet.column_dimensions.items()}))
"""


def column_widths(path):
    """The .xlsx's column widths as stored, by column letters."""
    import json
    proc = subprocess.run([OPENPYXL, "-c", WIDTHS_READER, path], stdout=subprocess.PIPE, timeout=120)
    return json.loads(proc.stdout)


def workbook_cells(path):
    """The .xlsx's cells through openpyxl: {ref: {"value", "written", "format", "font"}}."""
    import json
    proc = subprocess.run([OPENPYXL, "-c", READER, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("openpyxl could not read %s: %s" % (path, proc.stderr.decode()))
    return json.loads(proc.stdout)


RECALC = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""


def libreoffice(scratch, files, to="ods"):
    """LibreOffice, told to recalculate every file it loads, saves each file in
    the format `to` into scratch/lo-<ext>; returns the saved paths."""
    profile = os.path.join(scratch, "profile")
    os.makedirs(os.path.join(profile, "user"), exist_ok=True)
    with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
        f.write(RECALC)
    saved = []
    for path in files:
        out = os.path.join(scratch, "lo-" + path.rsplit(".", 1)[1])
        os.makedirs(out, exist_ok=True)
        env = dict(os.environ, HOME=os.path.join(scratch, "home"), LC_ALL="C.UTF-8")
        cmd = [SOFFICE, "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
               "--convert-to", to, "--outdir", out, path]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
        result = os.path.join(out, os.path.splitext(os.path.basename(path))[0] + "." + to.split(":")[0])
        if not os.path.exists(result):
            raise AssertionError("LibreOffice did not save %s: %r %r" % (result, proc.stdout, proc.stderr))
        saved.append(result)
    return saved


def gnumeric(scratch, path):
    """Gnumeric recalculates the file and writes it as .ods; returns that path."""
    out = os.path.join(scratch, "gnm-" + os.path.basename(path) + ".ods")
    proc = subprocess.run([SSCONVERT, "--recalc", "-T", "Gnumeric_OpenCalc:odf", path, out],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                          env=dict(os.environ, HOME=os.path.join(scratch, "home")))
    if not os.path.exists(out):
        raise AssertionError("ssconvert did not write %s: %r" % (out, proc.stderr))
    return out


def stored(doc, ref):
    """A cell's stored value from the document's XML: a Decimal, or the text of
    an error or a label (None for no stored value)."""
    row, col = split_ref(ref)
    tc = doc.cells.get((row, col))
    if tc is None:
        return None
    if tc.get(q("office:value-type")) == "float":
        return Decimal(tc.get(q("office:value")))
    if tc.get(q("office:value-type")) in ("percentage", "currency"):
        return Decimal(tc.get(q("office:value")))
    if tc.get(q("office:value-type")) == "boolean":
        return Decimal(1 if tc.get(q("office:boolean-value")) == "true" else 0)
    return doc.text(ref)


def shown(value, kind):
    """A number as an amount (","), money ("$") or a percentage ("%") shows it."""
    if kind == "%":
        return format(value * 100, ".2f") + "%"
    text = format(value, ",.2f")
    if kind == "$":
        text = "-$" + text[1:] if text.startswith("-") else "$" + text
    return text


def split_ref(ref):
    letters = "".join(ch for ch in ref if ch.isalpha())
    return int(ref[len(letters):]), colnum(letters)


def as_value(text):
    """openpyxl's text of a value as a Decimal, else the text itself."""
    if text in ("True", "False"):
        return Decimal(1 if text == "True" else 0)
    try:
        return Decimal(text)
    except Exception:
        return text


class Values(gt.Scratch):
    """Shared checks: a value agrees with the one wanted, sums to the cent and
    ratios to 12 significant digits; errors and labels by their text."""

    def agree(self, got, want, where, exact=False):
        if isinstance(want, str):
            self.assertEqual(got, want, where)
            return
        self.assertIsInstance(got, Decimal, "%s: %r, not %s" % (where, got, want))
        if exact:
            self.assertLessEqual(abs(got - want), abs(want) * Decimal("1E-19"), "%s: %s, not %s" % (where, got, want))
        else:
            self.assertLessEqual(abs(got - want), max(abs(want) * Decimal("5E-12"), Decimal("1E-15")),
                                 "%s: %s, not %s" % (where, got, want))


# ---------------------------------------------------------------- edge cases

# (cell, line body, stored value); the cells they refer to are in SUPPORT.
CASES = [
    ("A1", "1+2*3", Decimal(9)),
    ("A2", "1/0", "#DIV/0!"),
    ("A3", "@SUM(A1,@NA)", "#N/A"),
    ("A4", "Z99", Decimal(0)),
    ("A5", "Z99*2+1", Decimal(1)),
    ("A6", "B1+1", "#VALUE!"),
    ("A7", "@SUM(B1,A1)", Decimal(9)),
    ("A8", "C1", "#Err:522"),
    ("A9", "@SUM(A1,(2*3", Decimal(15)),
    ("A10", "@ISNA(A3)", Decimal(1)),
    ("A11", "@ISNA(A2)", Decimal(0)),
    ("A12", "@IF(@ISNA(A3),0,A1)", Decimal(0)),
    ("A13", "E20*2", Decimal("7.5")),
    ("A14", "2/3", Decimal(2) / Decimal(3)),
    ("A15", "@NA+1/0", "#N/A"),
    ("A16", "B1+@NA", "#N/A"),
    ("A17", "10-2-3", Decimal(5)),
    ("A18", "2*-3+1", Decimal(-5)),
    ("A19", "@IF(A1=9,1234567.891,0)", Decimal("1234567.891")),
    ("A20", "A2*0", "#DIV/0!"),
    ("A21", "-B1", "#VALUE!"),
    ("A22", "B2+1", Decimal(43)),
    ("A23", "B1>0", Decimal(1)),
]
SUPPORT = [b'>B1:"Name', b'>B2:"42', b">C1:D1+1", b">D1:C1*2", b">E20:3.75"]
CIRCLE = "#Err:522"  # the error of cells in a circle, as "Err:522" in the files


def want_of(value):
    return "Err:522" if value == CIRCLE else value


class EdgeCases(Values):
    def setUp(self):
        super().setUp()
        need_convert()
        lines = [b">%s:%s" % (ref.encode(), body.encode()) for ref, body, _ in CASES] + SUPPORT + [b"/X>A1:>A1:"]
        self.sheet = qvfile(self.path("EDGE.QV"), lines)

    def outputs(self):
        names = ["EDGE.ods", "EDGE.fods"]
        for name in names:
            code, err = convert(self.sheet, self.path(name))
            self.assertEqual(code, 0, err)
            self.assertIn("C1, D1", err.replace("D1, C1", "C1, D1"))
            self.assertIn("Err:522", err)
        return [self.path(n) for n in names]

    def test_stored_in_the_documents(self):
        for path in self.outputs():
            doc = Document(path)
            for ref, body, value in CASES:
                self.agree(stored(doc, ref), want_of(value), "%s %s in %s" % (ref, body, path), exact=True)
            tc = doc.cells[split_ref("A2")]
            self.assertEqual((tc.get(q("office:value-type")), tc.get(
                "{urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0}value-type")),
                ("string", "error"))
            for ref in ("C1", "D1"):
                self.assertEqual(stored(doc, ref), "Err:522")

    @unittest.skipUnless(OPENPYXL, NOOPENPYXL)
    def test_stored_in_the_workbook(self):
        code, err = convert(self.sheet, self.path("EDGE.xlsx"))
        self.assertEqual(code, 0, err)
        cells = workbook_cells(self.path("EDGE.xlsx"))
        for ref, body, value in CASES:
            self.agree(as_value(cells[ref]["value"]), want_of(value), "%s %s" % (ref, body))
        self.assertEqual(cells["A1"]["written"], "=(1+2)*3")
        self.assertEqual(cells["A12"]["written"], "=IF(ISNA(A3),0,A1)")
        self.assertEqual(cells["A9"]["written"], "=SUM(A1,(2*3))")

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    def test_libreoffice_computes_the_same(self):
        files = self.outputs()
        if OPENPYXL:
            self.assertEqual(convert(self.sheet, self.path("EDGE.xlsx"))[0], 0)
            files.append(self.path("EDGE.xlsx"))
        for saved in libreoffice(self.dir, files):
            doc = Document(saved)
            for ref, body, value in CASES:
                self.agree(stored(doc, ref), want_of(value), "%s %s in %s" % (ref, body, saved))

    @unittest.skipUnless(SSCONVERT, NOSSCONVERT)
    def test_gnumeric_computes_the_same(self):
        """Gnumeric agrees on everything but the circle (it has its own way with
        one) and a label added to #N/A, which it makes #VALUE!."""
        self.outputs()
        files = [self.path("EDGE.ods")]
        if OPENPYXL:
            self.assertEqual(convert(self.sheet, self.path("EDGE.xlsx"))[0], 0)
            files.append(self.path("EDGE.xlsx"))
        for path in files:
            doc = Document(gnumeric(self.dir, path))
            for ref, body, value in CASES:
                if value == CIRCLE or ref == "A16":
                    continue
                self.agree(stored(doc, ref), want_of(value), "%s %s in Gnumeric's %s" % (ref, body, path))


class BadInput(Values):
    """A workbook from bad lines: the same text cells and report as for .ods."""

    @unittest.skipUnless(OPENPYXL, NOOPENPYXL)
    def test_lines_that_cannot_be_translated(self):
        need_convert()
        data = bytes(b for b in range(256) if b != 0x1A) * 4 + b"\n>A1:\x00\xff<&\n>C1:@FOO(A1)\n>D1:" + \
            b"(" * 300 + b"1\n>B2:\"=1+1\n>A2:" + b"1+" * 5000 + b"1\n"
        with open(self.path("G.QV"), "wb") as f:
            f.write(data)
        code, err = convert(self.path("G.QV"), self.path("G.xlsx"))
        self.assertEqual(code, 3)
        self.assertIn("could not be translated", err)
        cells = workbook_cells(self.path("G.xlsx"))
        self.assertEqual(cells["A2"]["written"], "5001")  # too long a formula for Excel: its value
        self.assertEqual(cells["A1"]["value"], "\ufffd\u00a0<&")
        self.assertEqual(cells["C1"]["value"], "@FOO(A1)")
        self.assertEqual(cells["D1"]["value"], "(" * 300 + "1")
        self.assertEqual(cells["B2"]["value"], "=1+1")  # a label, not a formula
        self.assertEqual(cells["A2"]["value"], "5001")
        self.assertEqual(sorted(os.listdir(self.dir)), ["G.QV", "G.xlsx"])


# ---------------------------------------------------------------- the template

TITLE = "Annual Operating Budget and Actual Comparison"
# number, name, month-to-date, previous month-to-date, budgets 1 to 12 of the fiscal year
LEDGER = [
    ("4000", "Sales, Bread", "1234.56", "1100.01",
     ["1000.10", "1100.20", "1200.30", "1300.40", "1400.50", "1500.60", "1600.70", "1700.80", "1800.90", "1900",
      "2000.01", "2100.99"]),
    ("4010", "Sales, Cakes", "75.25", "80", ["0"] * 12),
    ("5000.05", "Returns", "-12.5", "-3.75", ["-12.5", "-3", "0", "0.05", "-7", "8", "9", "10", "11", "12", "13", "14"]),
    ("6000", "Wages", "123456789.01", "98765432.1",
     ["123456789.01", "234567890.12", "345678901.23", "456789012.34", "567890123.45", "678901234.56",
      "789012345.67", "890123456.78", "901234567.89", "112345678.9", "223456789.01", "334567890.12"]),
]
FISCAL_START, SHEET_START = 4, 7  # April, July
ACTUALS = {0: 2, 1: 5}  # sheet month -> function 2's item: month-to-date into July, previous into August


def template_expected(mtd, prev, budgets):
    """Every computed cell of an account row, from the ledger with exact decimals."""
    first = (SHEET_START - FISCAL_START) % 12
    b = [Decimal(budgets[(first + k) % 12]) for k in range(12)]
    out = template_cells(b, [Decimal(mtd), Decimal(prev)] + [None] * 10)
    for k in range(2, 12):
        out[MONTH_ACTUAL[k]] = "#N/A"
    return out


def make_template(test):
    """Function 3 makes the template (with its title, the fiscal year from April,
    the sheet from July); function 2 puts actuals into July and August."""
    gt.need(gt.GLQV, gt.LEDGER)
    ledger = [gt.account(n, name, amounts=(mtd, 0, 0, prev, 0, 0), budgets=budgets)
              for n, name, mtd, prev, budgets in LEDGER]
    gt.build_ledger(test.dir, ledger)
    jobs = [["Y", "", "3", "BUDGET", "", "Y", TITLE, str(FISCAL_START), "N", str(SHEET_START), "Y", "N",
             "1000", "9999", "N", "0"],
            ["Y", "", "2", "BUDGET", "", "N", "Y", "2", MONTH_ACTUAL[0], "5", MONTH_ACTUAL[1], "0", "0"]]
    for job in jobs:
        code, out, err = gt.run(stdin=gt.answers(*job), cwd=test.dir, timeout=30)
        test.assertEqual(code, 0, out[-2000:])
    return test.path("BUDGET.QV")


SUMMARY_READER = r"""
import json, sys, openpyxl
out = {}
book = openpyxl.load_workbook(sys.argv[1], data_only=True)
print(json.dumps({"sheets": book.sheetnames,
                  "charts": [len(ws._charts) for ws in book.worksheets],
                  "cells": {c.coordinate: str(c.value) for row in book["Summary"].iter_rows(max_row=15, max_col=7)
                            for c in row if c.value is not None} if "Summary" in book.sheetnames else {}}))
"""

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
          "November", "December"]
SUMMARY_COLUMNS = "ABCDEFG"


def summary_expected():
    """The summary's rows 4 to 15, worked out from the ledger: {ref: value}."""
    first = (SHEET_START - FISCAL_START) % 12
    out = {}
    cumulative_budget = cumulative_actual = Decimal(0)
    for k in range(12):
        r = str(4 + k)
        budget = sum(Decimal(acc[4][(first + k) % 12]) for acc in LEDGER)
        actual = sum(Decimal(acc[2 + k]) for acc in LEDGER) if k < 2 else "#N/A"
        cumulative_budget += budget
        out["A" + r] = MONTHS[(SHEET_START - 1 + k) % 12]
        out["B" + r] = budget
        out["C" + r] = actual
        out["F" + r] = cumulative_budget
        if k < 2:
            cumulative_actual += actual
            out["D" + r] = actual - budget
            out["E" + r] = actual / budget if budget else Decimal(0)
            out["G" + r] = cumulative_actual
        else:
            out["D" + r] = out["E" + r] = out["G" + r] = "#N/A"
    return out


class Template(Values):
    def setUp(self):
        super().setUp()
        need_convert()
        self.sheet = make_template(self)
        self.made = []
        for ext in ("ods", "fods") + (("xlsx",) if OPENPYXL else ()):
            out = self.path("BUDGET." + ext)
            self.assertEqual(convert(self.sheet, out), (0, ""))
            self.made.append(out)

    def check(self, value_of, where):
        for i, (number, name, mtd, prev, budgets) in enumerate(LEDGER):
            r = str(8 + i)
            for col, want in template_expected(mtd, prev, budgets).items():
                self.agree(value_of(col + r), want, "%s%s in %s" % (col, r, where))

    def check_widths(self, inches_of, where):
        """Every column at least the program's width and wide enough for the
        widest amount it shows (1/12 inch a character, 0.1 inch of margins)."""
        for letters, chars in WIDTHS.items():
            self.assertGreaterEqual(inches_of(letters), chars * 0.09 - 0.011, "%s in %s" % (letters, where))
        for i, (number, name, mtd, prev, budgets) in enumerate(LEDGER):
            amounts = dict(template_expected(mtd, prev, budgets), E=Decimal(mtd), H=Decimal(prev))
            for col, value in amounts.items():
                if isinstance(value, str) or col in MONTH_TODATE:
                    continue
                text = shown(value, "%" if col in ("BF", "BJ") else "$" if col in ("E", "H") else ",")
                self.assertGreaterEqual(inches_of(col), len(text) / 12 + 0.1 - 0.011,
                                        "%s%d (%s) in %s" % (col, 8 + i, text, where))

    def test_stored_values_equal_the_ledgers(self):
        for path in self.made:
            if path.endswith(".xlsx"):
                cells = workbook_cells(path)
                widths = column_widths(path)
                self.check(lambda ref: as_value(cells[ref]["value"]), path)
                self.assertEqual(cells["F8"]["format"], ";;;")
                self.assertEqual(cells["BJ8"]["format"], "0.00%")
                self.assertEqual(cells["D8"]["format"], "#,##0.00")
                self.assertEqual(cells["A8"]["format"], "0.00")
                self.assertEqual(cells["E8"]["format"], "$#,##0.00")
                self.assertEqual(cells["F8"]["written"], "=IF(ISNA(E8),0,D8)")
                self.assertEqual(cells["A8"]["font"], "Courier New")
                # The workbook's default font is Courier New too, whose digits are 8
                # pixels wide: a column of width w is 8 w + 5 pixels, 96 to the inch.
                self.check_widths(lambda letters: (float(widths[letters]) * 8 + 5) / 96, path)
            else:
                doc = Document(path)
                self.check(lambda ref: stored(doc, ref), path)
                self.check_widths(doc.width, path)
                self.assertEqual(doc.text("B2"), TITLE)
                self.assertEqual(doc.text("D4"), " " * 12 + "July")
                self.assertEqual(doc.text("N4"), " First Quarter")
                self.assertEqual((doc.format("F8"), doc.format("BJ8"), doc.format("D8")), (";;;", "0.00%", "#,##0.00"))

    def check_summary(self, value_of, where):
        for ref, want in summary_expected().items():
            self.agree(value_of(ref), want, "Summary %s in %s" % (ref, where))

    def test_summary_stored_values(self):
        """The summary sheet after the template's: one row per month in the
        sheet's order, its stored values those worked out from the ledger."""
        for path in self.made:
            if path.endswith(".xlsx"):
                proc = subprocess.run([OPENPYXL, "-c", SUMMARY_READER, path], stdout=subprocess.PIPE, timeout=120)
                book = json.loads(proc.stdout)
                self.assertEqual(book["sheets"], ["BUDGET", "Summary"])
                self.assertEqual(book["charts"], [0, 1], "openpyxl finds the summary's chart")
                self.check_summary(lambda ref: as_value(book["cells"][ref]), path)
            else:
                doc = Document(path, table=1)
                self.assertEqual(doc.tables[:2], ["BUDGET", "Summary"])
                self.check_summary(lambda ref: stored(doc, ref), path)
                self.assertEqual(doc.formula("C4"), "of:=IF(COUNT([$'BUDGET'.E8:.E11])=0;NA();SUM([.AB4:.AB7]))")
        cells = workbook_cells(self.path("BUDGET.xlsx")) if OPENPYXL else {}
        self.assertNotIn("AB4", cells)  # the summary's cells are on its own sheet

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    def test_libreoffice_recomputes_the_summary_and_reads_its_chart(self):
        saved = libreoffice(self.dir, self.made)
        for path in saved:
            doc = Document(path, table=1)
            self.check_summary(lambda ref: stored(doc, ref), "LibreOffice's " + path)
            import zipfile
            with zipfile.ZipFile(path) as z:
                objects = [n for n in z.namelist() if n.startswith("Object") and n.endswith("content.xml")]
                self.assertEqual(len(objects), 1, "the chart LibreOffice read from %s" % path)
                chart = z.read(objects[0]).decode()
            # The conditional formats LibreOffice read: the quiet #N/A over each month's
            # Actuals and the two Utilization columns' colours by their budget's sign.
            content = zipfile.ZipFile(path).read("content.xml").decode()
            self.assertRegex(content, r'target-range-address="[^"]*BUDGET\.K8:BUDGET\.K11[^"]*"><calcext:condition '
                                      r'calcext:apply-style-name="[^"]+" calcext:value="formula-is\(ISNA\(', path)
            for use, budget in (("BF", "BD"), ("BJ", "BH")):
                self.assertRegex(content, r'target-range-address="BUDGET\.%s8:BUDGET\.%s11"><calcext:condition '
                                          r'calcext:apply-style-name="[^"]+" calcext:value="formula-is\(OR\(AND\('
                                          r'\[\.\$?%s8\]&gt;0;\[\.%s8\]&gt;1\);AND\(\[\.\$?%s8\]&lt;0;\[\.%s8\]&lt;0\.9\)\)\)'
                                 % (use, use, budget, use, budget, use), path)
            self.assertIn("chart:class=\"chart:bar\"", chart, path)
            self.assertIn("chart:line", chart, path)
            self.assertIn("Budget and actual by month", chart, path)

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    @unittest.skipUnless(PDFTOTEXT, NOPDFTOTEXT)
    def test_summary_chart_prints(self):
        """The summary's page of LibreOffice's PDF shows the chart: its title and
        the month labels of its axis below the table, and a drawing."""
        for path in self.made:
            if path.endswith(".fods"):
                continue
            pdf = libreoffice(self.dir, [path], to="pdf")[0]
            pages = subprocess.run([PDFTOTEXT, "-layout", pdf, "-"], stdout=subprocess.PIPE,
                                   timeout=60).stdout.decode().split("\f")
            last = [p for p in pages if p.strip()][-1]
            self.assertIn("Budget and actual by month", last, path)
            below = last.split("Budget and actual by month", 1)[1]
            for month in ("July", "August", "December"):
                self.assertIn(month, below, "%s on the chart's axis in %s" % (month, path))
            cairo = shutil.which("pdftocairo")
            if cairo:  # the chart is a drawing: shapes on the summary's page besides its text's glyphs
                page = str(len([p for p in pages if p.strip()]))
                svg = subprocess.run([cairo, "-svg", "-f", page, "-l", page, pdf, "-"], stdout=subprocess.PIPE,
                                     timeout=60).stdout.decode("utf-8", "replace")
                self.assertGreater(svg.rsplit("</defs>", 1)[-1].count("<path"), 30,
                                   "a drawing on the summary's page of " + pdf)

    @unittest.skipUnless(SSCONVERT, NOSSCONVERT)
    def test_gnumeric_recomputes_the_summary_and_reads_its_chart(self):
        import gzip
        for path in self.made:
            if path.endswith(".fods"):
                continue
            doc = Document(gnumeric(self.dir, path), table=1)
            self.check_summary(lambda ref: stored(doc, ref), "Gnumeric's " + path)
        out = self.path("chart.gnumeric")
        subprocess.run([SSCONVERT, self.path("BUDGET.xlsx"), out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=240, env=dict(os.environ, HOME=os.path.join(self.dir, "home")))
        data = gzip.open(out).read().decode("utf-8", "replace")
        self.assertIn("SheetObjectGraph", data, "Gnumeric reads the workbook's chart")
        self.assertIn("GogBarColPlot", data)
        self.assertIn("GogLinePlot", data)

    @unittest.skipUnless(SSCONVERT, NOSSCONVERT)
    def test_gnumeric_keeps_the_look(self):
        """Gnumeric reads the .ods with its helper cells hidden and every cell in
        the sheet's fixed-width font."""
        import gzip
        import xml.etree.ElementTree as ET
        out = self.path("look.gnumeric")
        subprocess.run([SSCONVERT, self.path("BUDGET.ods"), out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=240, env=dict(os.environ, HOME=os.path.join(self.dir, "home")))
        root = ET.fromstring(gzip.open(out).read())
        gnm = "{http://www.gnumeric.org/v10.dtd}"
        styles = []
        for region in root.iter(gnm + "StyleRegion"):
            style = region.find(gnm + "Style")
            font = style.find(gnm + "Font")
            styles.append((int(region.get("startCol")), int(region.get("endCol")), int(region.get("startRow")),
                           int(region.get("endRow")), style.get("Format"), (font.text or "").strip()))

        def style_at(ref):
            row, col = split_ref(ref)
            for c0, c1, r0, r1, fmt, font in styles:
                if c0 <= col - 1 <= c1 and r0 <= row - 1 <= r1:
                    return fmt, font
            return None

        for ref in ("F8", "I9", "AY11"):  # hidden helper cells show nothing
            self.assertEqual(style_at(ref)[0].strip(), "", ref)
        for ref in ("A8", "B8", "D8", "E8", "BJ8", "B5", "F8"):
            self.assertEqual(style_at(ref)[1], "Liberation Mono", ref)

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    def test_libreoffice_recomputes_the_same(self):
        for saved in libreoffice(self.dir, self.made):
            doc = Document(saved)
            self.check(lambda ref: stored(doc, ref), "LibreOffice's " + saved)

    @unittest.skipUnless(SSCONVERT, NOSSCONVERT)
    def test_gnumeric_recomputes_the_same(self):
        for path in self.made:
            if path.endswith(".fods"):
                continue
            doc = Document(gnumeric(self.dir, path))
            self.check(lambda ref: stored(doc, ref), "Gnumeric's " + path)


# ---------------------------------------------------------------- an edit

UNO = "/usr/bin/python3"

# The start of a script that runs LibreOffice headless on a pipe with a profile of
# its own and connects to it: after it, `desktop` loads documents and `hidden`
# keeps them out of sight, inside a try whose finally ends LibreOffice.
OFFICE_OPEN = r"""
env = dict(os.environ, HOME=os.path.join(profile, "home"))
office = subprocess.Popen([soffice, "-env:UserInstallation=file://" + profile, "--headless", "--invisible",
                           "--norestore", "--nologo", "--nodefault",
                           "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
try:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for attempt in range(600):
        try:
            context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            break
        except NoConnectException:
            time.sleep(0.1)
    else:
        raise SystemExit("LibreOffice did not answer on its pipe")
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    hidden = PropertyValue()
    hidden.Name, hidden.Value = "Hidden", True
"""

# The end of such a script: LibreOffice is asked to end, and made to.
OFFICE_CLOSE = r"""    try:
        desktop.terminate()
    except Exception:
        pass
finally:
    try:
        office.wait(timeout=30)
    except subprocess.TimeoutExpired:
        office.kill()
        office.wait()
"""


EDITOR = r"""
import json, os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

soffice, profile, pipe, request = sys.argv[1:5]
request = json.loads(request)
""" + OFFICE_OPEN + r"""    out = {}
    for path in request["files"]:
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, (hidden,))
        sheet = doc.Sheets.getByIndex(0)
        for ref, value in request["edits"].items():
            sheet.getCellRangeByName(ref).setValue(value)
        cells = {}
        for ref in request["cells"]:
            cell = sheet.getCellRangeByName(ref)
            cells[ref] = [cell.getError(), repr(cell.getValue()), cell.getString()]
        out[path] = cells
        doc.close(True)
    print(json.dumps(out))
""" + OFFICE_CLOSE


def uno_python():
    """Debian's python3 when it can import LibreOffice's scripting bridge."""
    if os.path.exists(UNO) and SOFFICE and subprocess.run([UNO, "-c", "import uno"], stdout=subprocess.DEVNULL,
                                                          stderr=subprocess.DEVNULL).returncode == 0:
        return UNO
    return None


NOUNO = LATER if SANITIZED else ("LibreOffice's scripting bridge is missing: install Debian's libreoffice-calc-nogui "
                                 "and python3-uno (tools/setup-deps.sh does it when run as root)")


class Edit(Values):
    """A budget changed in LibreOffice, which by default recalculates nothing on
    loading: every cell that depends on it must come out as an independent
    recalculation gives, in every format (the stored #N/A of an Actual not
    available must be an error to ISNA, not a text that looks like one)."""

    def test_a_budget_changed_in_libreoffice(self):
        python = uno_python()
        if python is None:
            self.skipTest(NOUNO if SOFFICE or SANITIZED else NOSOFFICE)
        need_convert()
        from test_convert import ACCOUNTS, template_lines
        qvfile(self.path("BUDGET.QV"), template_lines(ACCOUNTS))
        files = []
        for ext in ("xlsx", "ods", "fods"):
            files.append(self.path("BUDGET." + ext))
            self.assertEqual(convert(self.path("BUDGET.QV"), files[-1]), (0, ""))
        columns = sorted(template_cells([Decimal(0)] * 12, [None] * 12)) + MONTH_ACTUAL
        refs = ["%s%d" % (col, 8 + i) for i in range(len(ACCOUNTS)) for col in columns]
        request = {"files": files, "edits": {"Q8": -24000}, "cells": refs}
        profile = os.path.join(self.dir, "lo-profile")
        pipe = "glqvedit%d_%d" % (os.getpid(), id(self))
        proc = subprocess.run([python, "-c", EDITOR, SOFFICE, profile, pipe, json.dumps(request)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("utf-8", "replace")[-2000:])
        got = json.loads(proc.stdout)
        for i, (number, name, mtd, budgets) in enumerate(ACCOUNTS):
            b = [Decimal(x) for x in budgets]
            if i == 0:
                b[3] = Decimal(-24000)  # April's budget, Q8
            want = template_cells(b, [Decimal(mtd)] + [None] * 11)
            for path in files:
                cells = got[path]
                for col, value in want.items():
                    ref = "%s%d" % (col, 8 + i)
                    error, number_text, text = cells[ref]
                    self.assertEqual(error, 0, "%s in %s shows %s" % (ref, path, text))
                    self.agree(Decimal(number_text), value, "%s after the edit in %s" % (ref, path))
                for col in MONTH_ACTUAL[1:]:
                    ref = "%s%d" % (col, 8 + i)
                    self.assertEqual((cells[ref][0] != 0, cells[ref][2]), (True, "#N/A"), "%s in %s" % (ref, path))


# ---------------------------------------------------------------- the look

# An account sheet as function 1 and extractions leave it: numbers, names and
# amounts of twelve digits in money format.
ACCOUNT_SHEET = [b">A1:/F21000", b'>B1:/FL"Sales - Wholesale Caf\x82s and Restaurants',
                 b">C1:/F$-123456789012.34", b">D1:/F$987654321098.76", b">E1:@SUM(C1,D1)",
                 b">A2:/F21010.05", b'>B2:/FL"Petty Cash', b">C2:/F$0.05", b">D2:/F$-1", b">E2:@SUM(C2,D2)"]
BIG = ("6100", "Wages, Head Office", "123456789012.34", ["123456789012.34"] * 6 + ["-987654321098.76"] * 6)


class Look(gt.Scratch):
    """LibreOffice's PDF of each converted sheet (its normal print, page by page):
    the template's title and its month and quarter captions, cut into pieces one
    per cell, read whole; every page has the account names and "Page N of M"; no
    amount shows as ###, also of twelve digits."""

    def pages(self, path):
        pdf = libreoffice(self.dir, [path], to="pdf")[0]
        text = subprocess.run([PDFTOTEXT, "-layout", pdf, "-"], stdout=subprocess.PIPE, timeout=60).stdout.decode()
        info = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, timeout=60).stdout.decode() \
            if shutil.which("pdfinfo") else ""
        return [page for page in text.split("\f") if page.strip()], info

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    @unittest.skipUnless(PDFTOTEXT, NOPDFTOTEXT)
    def test_captions_read_whole(self):
        need_convert()
        sheet = make_template(self)
        with open(sheet, "rb") as f:
            data = f.read().decode("latin-1")
        self.assertNotIn(TITLE, data)  # the program cuts it into pieces
        from test_convert import ACCOUNTS, template_lines
        qvfile(self.path("BIG.QV"), template_lines(ACCOUNTS + [BIG]))
        qvfile(self.path("ACCTS.QV"), ACCOUNT_SHEET)
        for ext in ("ods", "xlsx") if OPENPYXL else ("ods",):
            for name, names in (("BUDGET", [n for _, n, _, _, _ in LEDGER]), ("BIG", [BIG[1], "Cash in Bank"]),
                                ("ACCTS", ["Sales - Wholesale Caf\u00e9s and Restaurants", "Petty Cash"])):
                out = self.path("%s-%s.%s" % (name, ext, ext))
                self.assertEqual(convert(self.path(name + ".QV"), out)[0], 0)
                pages, info = self.pages(out)
                self.assertNotIn("###", "".join(pages), out)
                if info:
                    width, height = [float(x) for x in info.split("Page size:")[1].split("pts")[0].split(" x ")]
                    self.assertGreater(width, height, "%s prints landscape" % out)
                for k, page in enumerate(pages):
                    self.assertIn("Page %d of %d" % (k + 1, len(pages)), page, out)
                sheet = pages if name == "ACCTS" else pages[:-1]  # a template's summary comes last
                for k, page in enumerate(sheet):
                    for account in names:
                        self.assertIn(account, page, "%s on page %d of %s" % (account, k + 1, out))
                if name == "ACCTS":
                    self.assertIn("-$123,456,789,012.34", pages[0])
                    continue
                whole = "".join(pages)
                captions = ["July", "August", "First Quarter", "Second Quarter", "Year to Date", "Year End"] \
                    if name == "BUDGET" else ["January", "Fourth Quarter"]
                for caption in captions + ([TITLE] if name == "BUDGET" else []):
                    self.assertIn(caption, whole, "%s in the PDF of %s" % (caption, out))
                # Pages break between blocks only: each quarter's page holds its
                # months; the summary has a page of its own.
                self.assertEqual(len(pages), 6, out)
                self.assertIn("Summary: ", pages[-1], out)
                for k, page in enumerate(pages[:4]):
                    self.assertIn("Quarter", page, "page %d of %s" % (k + 1, out))



# ---------------------------------------------------------------- the Windows build

LINUXCONVERT = os.environ.get("GLQV_LINUX_CONVERT", os.path.join(gt.SOURCE, "build", "glqv-convert"))
TIMES = re.compile(rb"(<dcterms:(?:created|modified)[^>]*>)[^<]*")


def parts(path):
    """The parts of a document: a flat one whole; a zip package's entries by name,
    in their order, the workbook's times taken out."""
    if not zipfile.is_zipfile(path):
        with open(path, "rb") as f:
            return {"": f.read()}
    with zipfile.ZipFile(path) as z:
        return [(n, TIMES.sub(rb"\1", z.read(n)) if n == "docProps/core.xml" else z.read(n)) for n in z.namelist()]


class SameAsLinux(Values):
    """The Windows converter writes the parts that the Linux one writes for the same
    sheets (byte for byte; in the workbook's properties, not its times), also in a
    directory and under names with letters beyond ASCII, given as Windows paths."""

    def test_parts(self):
        need_convert()
        if not os.path.exists(LINUXCONVERT):
            self.skipTest("the Linux converter is not built (make): %s" % LINUXCONVERT)
        here = self.path("Caf\u00e9")
        linux = self.path("linux")
        os.mkdir(here)
        os.mkdir(linux)
        lines = [b">%s:%s" % (ref.encode(), body.encode()) for ref, body, _ in CASES] + SUPPORT
        sheets = ["EDGE.QV", "Caf\u00e9 \u00fcber.QV", "BUDGET.QV"]
        qvfile(os.path.join(here, sheets[0]), lines)
        qvfile(os.path.join(here, sheets[1]), ROUND)
        shutil.copyfile(make_template(self), os.path.join(here, sheets[2]))
        made = []
        for sheet in sheets:
            for ext in ("ods", "fods", "xlsx"):
                out = os.path.splitext(sheet)[0] + "." + ext
                with self.subTest(out):
                    code, err = convert(gt.winpath(os.path.join(here, sheet)), gt.winpath(os.path.join(here, out)))
                    proc = subprocess.run([LINUXCONVERT, os.path.join(here, sheet), os.path.join(linux, out)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(code, proc.returncode, err)
                    self.assertEqual(parts(os.path.join(here, out)), parts(os.path.join(linux, out)))
                    made.append(out)
        # The default name beside the sheet, from a relative path.
        os.remove(os.path.join(here, "Caf\u00e9 \u00fcber.ods"))
        proc = subprocess.run(gt.RUNNER + [gt.CONVERT, "Caf\u00e9 \u00fcber.QV"], cwd=here, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(parts(os.path.join(here, "Caf\u00e9 \u00fcber.ods")),
                         parts(os.path.join(linux, "Caf\u00e9 \u00fcber.ods")))
        self.assertEqual(sorted(os.listdir(here)), sorted(sheets + made))  # nothing left beside them


if not gt.WINDOWS:
    del SameAsLinux  # the Windows build's own case: not run, nor listed as skipped, on Linux


if __name__ == "__main__":
    gt.main()
