"""glqv-convert's stored values, checked by three independent readers.

Every formula cell of every output carries the value the converter computed. The
values read straight from the files (the XML of .ods and .fods; the .xlsx through
openpyxl) must equal values worked out here with exact decimals, and LibreOffice
(recalculating on load, in a profile of its own) and Gnumeric's `ssconvert
--recalc` must compute the same from the live formulas. A table of small sheets
covers the evaluation's edge cases; a budget template made by the program itself
covers the real thing; a PDF exported by LibreOffice shows the template's spread
captions whole. Each reader's cases skip with a message where it is absent."""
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
                          template_cells, ROUND, MONTH_ACTUAL, WIDTHS)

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

    def test_stored_values_equal_the_ledgers(self):
        for path in self.made:
            if path.endswith(".xlsx"):
                cells = workbook_cells(path)
                widths = column_widths(path)
                self.check(lambda ref: as_value(cells[ref]["value"]), path)
                self.assertEqual(cells["F8"]["format"], ";;;")
                self.assertEqual(cells["BJ8"]["format"], "0.00%")
                self.assertEqual(cells["F8"]["written"], "=IF(ISNA(E8),0,D8)")
                self.assertEqual(cells["A8"]["font"], "Courier New")
                # Excel shows a column of width w as 7 w + 0.5 pixels (whole ones), its
                # font's digits being 7 pixels wide: n characters are n x 0.09 inch.
                for letters, chars in WIDTHS.items():
                    pixels = int(float(widths[letters]) * 7 + 0.5)
                    self.assertAlmostEqual(pixels, chars * 0.09 * 96, delta=1, msg=letters)
            else:
                doc = Document(path)
                self.check(lambda ref: stored(doc, ref), path)
                self.assertEqual(doc.text("B2"), TITLE)
                self.assertEqual(doc.text("D4"), " " * 12 + "July")
                self.assertEqual(doc.text("N4"), " First Quarter")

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


# ---------------------------------------------------------------- the look

class Look(gt.Scratch):
    """The template's title and its month and quarter captions, cut into pieces
    one per cell, read whole in LibreOffice's PDF of the converted sheet."""

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    @unittest.skipUnless(PDFTOTEXT, NOPDFTOTEXT)
    def test_captions_read_whole(self):
        need_convert()
        sheet = make_template(self)
        with open(sheet, "rb") as f:
            data = f.read().decode("latin-1")
        self.assertNotIn(TITLE, data)  # the program cuts it into pieces
        for ext in ("ods", "xlsx") if OPENPYXL else ("ods",):
            out = self.path("BUDGET." + ext)
            self.assertEqual(convert(sheet, out)[0], 0)
            pdf = libreoffice(self.dir, [out], to='pdf:calc_pdf_Export:{"SinglePageSheets":'
                                                  '{"type":"boolean","value":"true"}}')[0]
            text = subprocess.run([PDFTOTEXT, "-layout", pdf, "-"], stdout=subprocess.PIPE, timeout=60).stdout.decode()
            for caption in (TITLE, "July", "August", "First Quarter", "Second Quarter", "Year to Date"):
                self.assertIn(caption, text, "%s in the PDF of %s" % (caption, out))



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
