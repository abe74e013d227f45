"""glqv-convert: .QV files to OpenDocument spreadsheets.

Round trips of cells, formats and widths (read back from the document, and from
LibreOffice's re-save of it), bad input and the command line, and a budget template
computed by LibreOffice itself: every computed cell of every account row against
values worked out here with exact decimals. The LibreOffice cases skip with a
message where `soffice` is absent; the one on a real template also needs glqv and
glqv-ledger."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402

# LibreOffice runs in the normal pass only: the sanitized pass tests the converter itself.
SANITIZED = os.environ.get("GLQV_SANITIZED") == "1"
SOFFICE = None if SANITIZED else shutil.which("soffice")
NOSOFFICE = ("LibreOffice is left to the normal pass" if SANITIZED else
             "soffice is not installed: install Debian's libreoffice-calc-nogui "
             "(tools/setup-deps.sh does it when run as root)")

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
}


def q(name):
    prefix, local = name.split(":")
    return "{%s}%s" % (NS[prefix], local)


def colnum(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def colname(n):
    return (chr(64 + (n - 1) // 26) if n > 26 else "") + chr(65 + (n - 1) % 26)


def split(ref):
    letters = "".join(ch for ch in ref if ch.isalpha())
    return int(ref[len(letters):]), colnum(letters)


# ---------------------------------------------------------------- the document

def own(element, tag):
    """The element's children of the tag, also those inside its groups of rows
    or columns (header rows, row groups), in order."""
    groups = {q("table:table-header-rows"), q("table:table-rows"), q("table:table-row-group"),
              q("table:table-header-columns"), q("table:table-columns"), q("table:table-column-group")}
    for child in element:
        if child.tag == q(tag):
            yield child
        elif child.tag in groups:
            yield from own(child, tag)


class Document:
    """A converted or re-saved document: its cells, column widths and styles."""

    def __init__(self, path, table=0):
        if path.endswith(".fods"):
            with open(path, "rb") as f:
                roots = [ET.fromstring(f.read())]
        else:
            with zipfile.ZipFile(path) as z:
                self.entries = z.infolist()
                roots = [ET.fromstring(z.read(n)) for n in ("content.xml", "styles.xml") if n in z.namelist()]
        self.styles = {}
        for root in roots:
            for el in root.iter():
                name = el.get(q("style:name"))
                if name and el.tag != q("style:master-page"):
                    self.styles.setdefault(name, el)
        # The spreadsheet's own tables and their rows and columns, not those of a
        # chart's table kept inside a flat document's summary.
        tables = roots[0].find(".//" + q("office:spreadsheet")).findall(q("table:table"))
        self.tables = [t.get(q("table:name")) for t in tables]
        table = tables[table]
        self.name = table.get(q("table:name"))
        self.columns = []  # column style and default cell style per column, from 1
        for col in own(table, "table:table-column"):
            rep = int(col.get(q("table:number-columns-repeated"), "1"))
            self.columns += [(col.get(q("table:style-name")), col.get(q("table:default-cell-style-name")))] * min(rep, 1100)
        self.cells = {}
        row = 1
        for tr in own(table, "table:table-row"):
            rows = int(tr.get(q("table:number-rows-repeated"), "1"))
            col = 1
            for tc in tr:
                if tc.tag not in (q("table:table-cell"), q("table:covered-table-cell")):
                    continue
                cols = int(tc.get(q("table:number-columns-repeated"), "1"))
                if len(tc) or tc.get(q("office:value-type")) or tc.get(q("table:formula")):
                    for r in range(row, row + rows):
                        for c in range(col, col + cols):
                            self.cells[(r, c)] = tc
                col += cols
            row += rows

    def text(self, ref):
        tc = self.cells.get(split(ref))
        if tc is None:
            return None
        paras = []
        for p in tc.findall(q("text:p")):
            paras.append(inner_text(p))
        return "\n".join(paras)

    def kind(self, ref):
        tc = self.cells.get(split(ref))
        return None if tc is None else tc.get(q("office:value-type"))

    def value(self, ref):
        tc = self.cells.get(split(ref))
        v = None if tc is None else tc.get(q("office:value"))
        return None if v is None else Decimal(v)

    def formula(self, ref):
        tc = self.cells.get(split(ref))
        return None if tc is None else tc.get(q("table:formula"))

    def width(self, letters):
        """The column's width in inches."""
        style = self.styles.get(self.columns[colnum(letters) - 1][0])
        props = style.find(q("style:table-column-properties"))
        w = props.get(q("style:column-width"))
        for unit, factor in (("in", 1), ("cm", 1 / 2.54), ("mm", 1 / 25.4), ("pt", 1 / 72)):
            if w.endswith(unit):
                return float(w[:-len(unit)]) * factor
        raise AssertionError("unknown width " + w)

    def cellstyle(self, ref):
        row, col = split(ref)
        tc = self.cells.get((row, col))
        name = tc.get(q("table:style-name")) if tc is not None else None
        if name is None and col <= len(self.columns):
            name = self.columns[col - 1][1]
        return self.styles.get(name) if name else None

    def format(self, ref):
        """The cell's format as a format code: "0.00", "#,##0.00", "$#,##0.00",
        "0.00%", ";;;", "left" for a label aligned left, "" for none of these."""
        style = self.cellstyle(ref)
        if style is None:
            return ""
        para = style.find(q("style:paragraph-properties"))
        if para is not None and para.get(q("fo:text-align")) in ("start", "left"):
            return "left"
        data = self.styles.get(style.get(q("style:data-style-name")))
        return describe(data, self.styles) if data is not None else ""


def inner_text(el):
    out = el.text or ""
    for child in el:
        if child.tag == q("text:s"):
            out += " " * int(child.get(q("text:c"), "1"))
        elif child.tag == q("text:tab"):
            out += "\t"
        else:
            out += inner_text(child)
        out += child.tail or ""
    return out


def shows_nothing(style):
    return (style.find(q("number:number")) is None and style.find(q("number:text-content")) is None
            and all(not (t.text or "").strip() for t in style.findall(q("number:text"))))


def describe(data, styles):
    tag = data.tag.split("}")[1]
    maps = [styles.get(m.get(q("style:apply-style-name"))) for m in data.findall(q("style:map"))]
    if shows_nothing(data) and all(m is not None and shows_nothing(m) for m in maps):
        return ";;;"
    num = data.find(q("number:number"))
    if num is None:
        return ""
    places = num.get(q("number:decimal-places"))
    grouping = num.get(q("number:grouping")) == "true"
    if tag == "currency-style":
        sym = data.find(q("number:currency-symbol"))
        if sym is not None and sym.text == "$" and places == "2" and grouping:
            return "$#,##0.00"
    if tag == "percentage-style" and places == "2":
        return "0.00%"
    if tag == "number-style" and places == "2":
        return "#,##0.00" if grouping else "0.00"
    return ""


# ---------------------------------------------------------------- running

ODSONLY = os.path.join(gt.BUILD, "glqv-convert-odsonly" + gt.EXE)


def need_convert():
    if not os.path.exists(gt.CONVERT):
        # The Windows build says why it left the converter out.
        raise unittest.SkipTest(os.environ.get("GLQV_CONVERT_MISSING") or
                                "glqv-convert is not built: it needs Debian's libzip-dev "
                                "(tools/setup-deps.sh installs it when run as root)")
    gt.need(gt.CONVERT)


def convert(*args, timeout=30, program=None, env=None):
    """Runs the converter (or `program`, a build of it) on the arguments: its
    status and what it wrote on the error stream."""
    program = program or gt.CONVERT
    for attempt in range(3):
        proc = subprocess.run(gt.RUNNER + [program] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, env=None if env is None else dict(os.environ, **env))
        # The converter says why whenever it fails; a runner (Wine on a loaded
        # machine) that could not start it says nothing, ends with status 1, and
        # nothing was done: that start is tried again.
        if not gt.RUNNER or proc.returncode != 1 or proc.stdout or proc.stderr:
            break
        print("test_convert: %s did not start under %s (status %d); starting it again"
              % (os.path.basename(program), gt.RUNNER[0], proc.returncode), file=sys.stderr)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def resave(scratch, files):
    """LibreOffice loads each file and saves it again as .ods into scratch/lo;
    returns the paths of the saved files (all of them must exist)."""
    out = os.path.join(scratch, "lo")
    home = os.path.join(scratch, "home")
    os.makedirs(out, exist_ok=True)
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, LC_ALL="C.UTF-8")
    cmd = [SOFFICE, "-env:UserInstallation=file://" + os.path.join(scratch, "profile"),
           "--headless", "--norestore", "--convert-to", "ods", "--outdir", out] + list(files)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
    saved = [os.path.join(out, os.path.splitext(os.path.basename(f))[0] + ".ods") for f in files]
    for path in saved:
        if not os.path.exists(path):
            raise AssertionError("LibreOffice did not save %s: %r %r" % (path, proc.stdout, proc.stderr))
    return saved


def qvfile(path, lines, end=b"\r\n\x1a"):
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines) + end)
    return path


# ---------------------------------------------------------------- round trip

ROUND = [
    b"/W1", b"/GOC", b"/GRA", b"/GF2/GC10",
    b">A1:/GCC9", b">B1:/GCC27", b">C1:/GCC3", b">E1:/GCC15",
    b'>A2:"Plain label',
    b'>B2:"     Budget',
    b'>C2:"a  b   c ',
    b'>D2:"<tag> & "quoted" \'apos\'',
    b'>E2:"Caf\x82 \x01\x02 \xc9\xcd\xbb \xdb\xb1 \xe3r\xfd',
    b'>F2:/FL"left label',
    b'>G2:"',
    b">A3:1500", b">B3:/F21000.05", b">C3:/F$-1234.56", b">D3:/F%0.125", b">E3:/FL42",
    b">F3:/AH77", b">G3:-.5", b">H3:1E-03", b">I3:1.23456789012E12", b">J3:0",
    b">A4:@SUM(A3,B3)", b">B4:/F%@IF((A3=0),0, ((B3-A3)+A3/A3)", b">C4:1+2*3", b">D4:@NA",
    b">E4:@IF(@ISNA(D4),10-2-3,0)",
    b"/X>A1:>A1:",
]

ROUND_TEXTS = {
    "A2": "Plain label", "B2": "     Budget", "C2": "a  b   c ", "D2": "<tag> & \"quoted\" 'apos'",
    "E2": "Caf\u00e9 \u263a\u263b \u2554\u2550\u2557 \u2588\u2592 \u03c0r\u00b2", "F2": "left label",
}
ROUND_NUMBERS = {
    "A3": "1500", "B3": "1000.05", "C3": "-1234.56", "D3": "0.125", "E3": "42", "F3": "77", "G3": "-0.5",
    "H3": "0.001", "I3": "1234567890120", "J3": "0",
}
ROUND_FORMATS = {
    "A3": "0.00", "B3": "#,##0.00", "C3": "$#,##0.00", "D3": "0.00%", "E3": "left", "F3": ";;;", "F2": "left",
    "B4": "0.00%", "A2": "", "I3": "#,##0.00", "A4": "0.00", "C4": "#,##0.00",
}
# The program's own widths, each the least a column gets.
ROUND_WIDTHS = {"A": 9, "B": 27, "C": 3, "D": 10, "E": 15, "F": 10, "BK": 10}
# Texts as the cells show them, each of which its column must hold: a character
# of the font is 1/12 inch, and a cell keeps 0.1 inch for its margins.
ROUND_SHOWN = {"C2": "a  b   c ", "C3": "-$1,234.56", "D2": "<tag> & \"quoted\" 'apos'", "D3": "12.50%",
               "I3": "1,234,567,890,120.00", "F2": " left label"}
ROUND_COMPUTED = {"A4": "2500.05", "B4": "0.6667", "C4": "9", "E4": "5"}


class RoundTrip(gt.Scratch):
    """Labels, numbers in every format and every width command come through."""

    def setUp(self):
        super().setUp()
        need_convert()
        self.sheet = qvfile(self.path("ROUND.QV"), ROUND)

    def check_cells(self, doc, computed):
        for ref, text in ROUND_TEXTS.items():
            self.assertEqual(doc.text(ref), text, ref)
            self.assertEqual(doc.kind(ref), "string", ref)
        for ref, number in ROUND_NUMBERS.items():
            self.assertEqual(doc.value(ref), Decimal(number), ref)
        for ref, fmt in ROUND_FORMATS.items():
            self.assertEqual(doc.format(ref), fmt, ref)
        for letters, chars in ROUND_WIDTHS.items():
            self.assertGreaterEqual(doc.width(letters), chars * 0.09 - 0.002, letters)
        for ref, text in ROUND_SHOWN.items():
            letters = "".join(ch for ch in ref if ch.isalpha())
            self.assertGreaterEqual(doc.width(letters), len(text) / 12 + 0.1 - 0.002, ref)
            self.assertLessEqual(doc.width(letters), 60 * 0.09 + 0.002, ref)
        if computed:
            for ref, number in ROUND_COMPUTED.items():
                self.assertAlmostEqual(doc.value(ref), Decimal(number), delta=Decimal("0.00005"), msg=ref)
            self.assertEqual(doc.text("D4"), "#N/A")
        else:
            self.assertEqual(doc.formula("C4"), "of:=(1+2)*3")
            self.assertEqual(doc.formula("B4"), "of:=IF(([.A3]=0);0;((([.B3]-[.A3])+[.A3])/[.A3]))")

    def test_package_and_flat_forms(self):
        before = self.read("ROUND.QV")
        self.assertEqual(convert(self.sheet), (0, ""))
        self.assertEqual(convert(self.sheet, self.path("flat.fods")), (0, ""))
        self.assertEqual(self.read("ROUND.QV"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["ROUND.QV", "ROUND.ods", "flat.fods"])
        doc = Document(self.path("ROUND.ods"))
        first = doc.entries[0]
        self.assertEqual((first.filename, first.compress_type, first.extra), ("mimetype", zipfile.ZIP_STORED, b""))
        with zipfile.ZipFile(self.path("ROUND.ods")) as z:
            self.assertEqual(z.read("mimetype"), b"application/vnd.oasis.opendocument.spreadsheet")
            for name in z.namelist():
                if name.endswith(".xml"):
                    ET.fromstring(z.read(name))
        self.assertEqual(doc.name, "ROUND")
        for doc in (doc, Document(self.path("flat.fods"))):
            self.check_cells(doc, computed=False)
            self.check_cells(doc, computed=True)  # the values stored with the formulas

    @unittest.skipUnless(SOFFICE, NOSOFFICE)
    def test_libreoffice_reads_the_same(self):
        self.assertEqual(convert(self.sheet)[0], 0)
        self.assertEqual(convert(self.sheet, self.path("FLAT.fods"))[0], 0)
        for saved in resave(self.dir, [self.path("ROUND.ods"), self.path("FLAT.fods")]):
            self.check_cells(Document(saved), computed=True)


# ---------------------------------------------------------------- bad input

class BadInput(gt.Scratch):
    """Bad sheets and command lines: a clear message or a text cell, never a crash
    or a broken document; nothing half written."""

    def setUp(self):
        super().setUp()
        need_convert()

    def files(self):
        return sorted(os.listdir(self.dir))

    def test_command_line(self):
        qvfile(self.path("S.QV"), [b">A1:1"])
        qvfile(self.path("S.ods"), [b">A1:1"])
        for args in ([], [self.path("S.QV"), self.path("a.ods"), self.path("b.ods")],
                     [self.path("S.QV"), self.path("out.xls")], [self.path("S.QV"), self.path("out")],
                     ["-x", self.path("S.QV")], [self.path("S.ods")], [""]):
            code, err = convert(*args)
            self.assertEqual(code, 2, args)
            self.assertIn("usage: glqv-convert SHEET.QV [OUT]", err)
        self.assertIn(".ods, .fods or .xlsx", convert(self.path("S.QV"), self.path("out.xls"))[1])
        self.assertEqual(self.files(), ["S.QV", "S.ods"])
        self.assertEqual(convert(self.path("S.QV"), self.path("out.xlsx")), (0, ""))
        with zipfile.ZipFile(self.path("out.xlsx")) as z:
            self.assertIn("xl/worksheets/sheet1.xml", z.namelist())
        self.assertEqual(self.files(), ["S.QV", "S.ods", "out.xlsx"])
        proc = subprocess.run(gt.RUNNER + [gt.CONVERT, "--help"], stdout=subprocess.PIPE, timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"usage: glqv-convert", proc.stdout)

    def test_built_without_libxlsxwriter(self):
        """The converter built without the workbook library says how to get it."""
        gt.need(ODSONLY)
        qvfile(self.path("S.QV"), [b">A1:1"])
        proc = subprocess.run(gt.RUNNER + [ODSONLY, self.path("S.QV"), self.path("S.xlsx")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"libxlsxwriter-dev", proc.stderr)
        self.assertEqual(self.files(), ["S.QV"])
        self.assertEqual(subprocess.run(gt.RUNNER + [ODSONLY, self.path("S.QV")], timeout=30).returncode, 0)

    def test_missing_or_unreadable_sheet_writes_nothing(self):
        code, err = convert(self.path("NONE.QV"))
        self.assertEqual(code, 1)
        self.assertIn("cannot read", err)
        os.mkdir(self.path("DIR.QV"))
        self.assertEqual(convert(self.path("DIR.QV"), self.path("d.ods"))[0], 1)
        qvfile(self.path("S.QV"), [b">A1:1"])
        code, err = convert(self.path("S.QV"), self.path("nodir", "S.ods"))
        self.assertEqual(code, 1)
        self.assertIn("cannot write", err)
        self.assertEqual(self.files(), ["DIR.QV", "S.QV"])

    def test_empty_file_is_an_empty_document(self):
        open(self.path("E.QV"), "wb").close()
        self.assertEqual(convert(self.path("E.QV")), (0, ""))
        self.assertEqual(Document(self.path("E.ods")).cells, {})

    def test_data_ends_at_the_first_1a(self):
        data = b'>A1:"kept\r\n>A2:5\r\n\x1a>A3:"after\r\n' + bytes(range(256)) * 4
        with open(self.path("B.QV"), "wb") as f:
            f.write(data)
        self.assertEqual(convert(self.path("B.QV")), (0, ""))
        doc = Document(self.path("B.ods"))
        self.assertEqual((doc.text("A1"), doc.value("A2"), doc.text("A3")), ("kept", 5, None))

    def test_binary_garbage_gives_a_well_formed_document(self):
        data = bytes(b for b in range(256) if b != 0x1A) * 8 + b"\n>A1:\x00\xff<&\n" + bytes(range(0x1A))
        with open(self.path("G.QV"), "wb") as f:
            f.write(data)
        code, err = convert(self.path("G.QV"), self.path("G.fods"))
        self.assertEqual(code, 3)
        self.assertIn("could not be translated", err)
        doc = Document(self.path("G.fods"))
        self.assertEqual(doc.text("A1"), "\ufffd\u00a0<&")

    def test_lines_that_cannot_be_translated(self):
        lines = [b">A1:1", b'>B254:"row 254', b">BL1:1", b">C1:@FOO(A1)", b"nonsense", b"/Q",
                 b">D1:" + b"(" * 300 + b"1", b">E1:" + b"@SUM(" * 70 + b"1", b">A2:2", b'>B2:"ok']
        qvfile(self.path("U.QV"), lines)
        code, err = convert(self.path("U.QV"))
        self.assertEqual(code, 3)
        self.assertIn("7 lines could not be translated (lines 2, 3, 4, 5, 6, ...)", err)
        doc = Document(self.path("U.ods"))
        self.assertEqual(doc.text("C1"), "@FOO(A1)")
        self.assertEqual(doc.text("D1"), "(" * 300 + "1")
        self.assertEqual(doc.kind("E1"), "string")
        self.assertEqual((doc.value("A1"), doc.value("A2"), doc.text("B2")), (1, 2, "ok"))
        self.assertEqual([k for k in doc.cells if k[0] > 253 or k[1] > 63], [])

    def test_output_replaced_whole(self):
        qvfile(self.path("S.QV"), [b'>A1:"new'])
        with open(self.path("S.ods"), "wb") as f:
            f.write(b"old contents")
        code, err = convert(self.path("S.QV"))
        self.assertEqual(code, 1)
        self.assertIn("S.ods was not made by glqv-convert", err)
        self.assertEqual((self.files(), self.read("S.ods")), (["S.QV", "S.ods"], b"old contents"))
        self.assertEqual(convert(self.path("S.QV"), "--replace"), (0, ""))
        self.assertEqual(Document(self.path("S.ods")).text("A1"), "new")
        self.assertEqual(self.files(), ["S.QV", "S.bak.ods", "S.ods"])
        self.assertEqual(self.read("S.bak.ods"), b"old contents")


# ---------------------------------------------------------------- files made

@gt.posix_only
class FilesMade(gt.Scratch):
    """Every file the converter makes lies in a directory of the run's own, made with
    mode 0700 beside the output, so no other user can put a link at a name it opens;
    the directory is gone afterwards."""

    def test_every_file_made_in_a_private_directory(self):
        need_convert()
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        qvfile(self.path("S.QV"), [b'>A1:"x', b">B2:1.5"])
        made = re.compile(r'^\d+\s+mkdir\("([^"]*)", (0\d+)\) = 0')
        created = re.compile(r'^\d+\s+open(?:at)?\((?:AT_FDCWD, )?"([^"]*)", ([A-Z_|]*O_CREAT[A-Z_|]*)')
        for ext in ("ods", "fods", "xlsx"):
            with self.subTest(ext=ext):
                out = self.path("S." + ext)
                log = self.path("strace-" + ext)
                env = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":"))
                proc = subprocess.run([strace, "-f", "-qq", "-o", log, "-e", "trace=open,openat,mkdir",
                                       gt.CONVERT, self.path("S.QV"), out], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, timeout=60)
                if proc.returncode != 0 and not os.path.exists(log):
                    self.skipTest("strace could not run the converter here")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                dirs, files = {}, []
                with open(log) as f:
                    for line in f:
                        m = made.match(line)
                        if m:
                            dirs[m.group(1)] = m.group(2)
                        m = created.match(line)
                        if m:
                            files.append(m.group(1))
                self.assertEqual(len(dirs), 1, dirs)
                (private, mode), = dirs.items()
                self.assertEqual((os.path.dirname(private), mode), (self.dir, "0700"))
                self.assertTrue(files)
                for path in files:
                    self.assertEqual(os.path.dirname(path), private, path)
                self.assertFalse(os.path.lexists(private))
                self.assertIn("S." + ext, os.listdir(self.dir))


# ---------------------------------------------------------------- a full disk

# Runs as root in a mount namespace of its own (unshare -m): a small tmpfs, filled
# to leave k pages free, k = 0, 1, 2, ... until the conversion has succeeded twice,
# for each format; one JSON line per run on the result file.
FULLDISK_SCRIPT = r"""
import json, os, shutil, subprocess, sys, zipfile
import xml.etree.ElementTree as ET
convert, sheet, work, result = sys.argv[1:5]
mnt = os.path.join(work, "mnt")
os.mkdir(mnt)
subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "glqvfull", mnt])
def readable(path):
    try:
        if path.endswith(".fods"):
            with open(path, "rb") as f:
                ET.fromstring(f.read())
            return True
        with zipfile.ZipFile(path) as z:
            for n in z.namelist():
                data = z.read(n)
                if n.endswith(".xml") or n.endswith(".rels"):
                    ET.fromstring(data)
        return True
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
with open(result, "w") as out:
    for ext in ("ods", "fods", "xlsx"):
        with open(os.path.join(work, "old." + ext), "rb") as f:
            old = f.read()
        k, done = 0, 0
        while done < 2 and k < 1000:
            for name in os.listdir(mnt):
                p = os.path.join(mnt, name)
                shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.remove(p)
            shutil.copyfile(sheet, os.path.join(mnt, "S.QV"))
            target = os.path.join(mnt, "S." + ext)
            with open(target, "wb") as f:
                f.write(old)
            pages = os.statvfs(mnt).f_bavail - k
            with open(os.path.join(mnt, "filler"), "wb") as f:
                f.write(b"\0" * (4096 * max(pages, 0)))
            free = os.statvfs(mnt).f_bavail
            proc = subprocess.run([convert, os.path.join(mnt, "S.QV"), target], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
            with open(target, "rb") as f:
                now = f.read()
            main = None
            if now != old and ext != "fods":
                with zipfile.ZipFile(target) as z:
                    main = z.read("content.xml" if ext == "ods" else "xl/worksheets/sheet1.xml").decode()
            backup = os.path.join(mnt, "S.bak." + ext)
            kept = None
            if os.path.exists(backup):
                with open(backup, "rb") as f:
                    kept = f.read() == old
            out.write(json.dumps({"ext": ext, "free": free, "status": proc.returncode, "backup": kept,
                                  "err": proc.stderr.decode("utf-8", "replace"), "files": sorted(os.listdir(mnt)),
                                  "kept": now == old, "readable": readable(target), "main": main}) + "\n")
            done += proc.returncode == 0
            k += 1
"""

FULLDISK_SKIP = None
if not sys.platform.startswith("linux") or not hasattr(os, "geteuid") or os.geteuid() != 0:
    FULLDISK_SKIP = "a small file system is mounted only as root (a tmpfs under unshare -m)"
elif not shutil.which("unshare") or not shutil.which("mount"):
    FULLDISK_SKIP = "unshare or mount is not installed (Debian's util-linux, mount)"


@gt.posix_only
class FullDisk(gt.Scratch):
    """A nearly full disk at every fill level, for each format: the conversion either
    succeeds with a whole document and the old one kept as S.bak.EXT, or ends with
    status 1 and "disk full", the old output as it was and nothing else left behind
    but, at most, that backup."""

    def test_every_fill_level(self):
        need_convert()
        if FULLDISK_SKIP:
            self.skipTest(FULLDISK_SKIP)
        lines = []
        for r in range(1, 251):
            lines.append(b'>A%d:"Account number %d with a long name' % (r, r))
            for c in "BCDEFGH":
                lines.append(b">%s%d:%d.%02d" % (c.encode(), r, r * 37 + ord(c), r % 100))
        sheet = qvfile(self.path("S.QV"), lines)
        # The old document: the same sheet as an earlier month left it, which a
        # run updates where the converter can; the document a run that succeeds
        # leaves, made on a disk with room.
        for name in ("old", "done"):
            os.mkdir(self.path(name))
        earlier = qvfile(self.path("old", "S.QV"), [b'>A1:"old'])
        shutil.copyfile(sheet, self.path("done", "S.QV"))
        mains = {}
        for ext in ("ods", "fods", "xlsx"):
            old = self.path("old." + ext)
            self.assertEqual(convert(earlier, old)[0], 0)
            new = self.path("done", "S." + ext)
            shutil.copyfile(old, new)
            self.assertEqual(convert(self.path("done", "S.QV"), new), (0, ""))
            if ext != "fods":
                with zipfile.ZipFile(new) as z:
                    mains[ext] = z.read("content.xml" if ext == "ods" else "xl/worksheets/sheet1.xml").decode()
        result = self.path("result.jsonl")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("unshare -m is refused here: " + probe.stderr.decode("utf-8", "replace").strip())
        proc = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, "-c", FULLDISK_SCRIPT,
                               gt.CONVERT, sheet, self.dir, result], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=1200)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("utf-8", "replace")[-2000:])
        with open(result) as f:
            runs = [json.loads(line) for line in f]
        for ext in ("ods", "fods", "xlsx"):
            mine = [r for r in runs if r["ext"] == ext]
            self.assertGreater(len([r for r in mine if r["status"] == 1]), 0, "%s never ran out of space" % ext)
            self.assertEqual([r["status"] for r in mine[-2:]], [0, 0], "%s never succeeded" % ext)
        for r in runs:
            with self.subTest(ext=r["ext"], free=r["free"]):
                target = "S." + r["ext"]
                backup = ["S.bak." + r["ext"]] if r["backup"] is not None else []
                self.assertEqual(r["files"], sorted(["S.QV", target, "filler"] + backup), r["err"])
                self.assertIs(r["readable"], True)
                self.assertIn(r["backup"], (None, True), "the backup is not the old document")
                if r["status"] == 0:
                    self.assertIs(r["backup"], True, "the old document was not kept")
                if r["status"] == 1:
                    self.assertTrue(r["kept"], "the old document was replaced")
                    self.assertIn("glqv-convert: cannot ", r["err"])
                    self.assertIn("disk full", r["err"])
                else:
                    self.assertEqual((r["status"], r["err"]), (0, ""))
                    self.assertFalse(r["kept"])
                    if r["ext"] in mains:
                        self.assertEqual(r["main"], mains[r["ext"]])


# ---------------------------------------------------------------- the budget template

MONTH_BUDGET = ["D", "G", "J", "Q", "T", "W", "AD", "AG", "AJ", "AQ", "AT", "AW"]
MONTH_ACTUAL = [colname(colnum(c) + 1) for c in MONTH_BUDGET]
MONTH_TODATE = [colname(colnum(c) + 2) for c in MONTH_BUDGET]
QUARTERS = [("M", "N", "O"), ("Z", "AA", "AB"), ("AM", "AN", "AO"), ("AZ", "BA", "BB")]
WIDTHS = {"A": 9, "B": 27, "C": 3, "F": 3, "P": 3, "BC": 3, "BD": 15, "BG": 3, "BJ": 15, "D": 12, "AX": 12}

# number, name, month-to-date amount, the twelve budgets (fiscal year from January)
ACCOUNTS = [
    ("1000", "Cash in Bank", "1234.56", ["1000.10", "1100.20", "1200.30", "1300.40", "1400.50", "1500.60",
                                         "1600.70", "1700.80", "1800.90", "1900", "2000.01", "2100.99"]),
    ("1010", "Petty Cash", "75.25", ["0"] * 12),
    ("1020.05", "Receivables, East", "12.5", ["12.5", "-3", "1500", "0.05", "7", "8", "9", "10", "11", "12",
                                              "13", "14"]),
    ("2000", "Payables & <Accruals>", "-333.33", ["-100", "-200.5", "0", "0", "0", "0",
                                                  "1", "2", "3", "4", "5", "6"]),
]


def numtext(text):
    """A number as the program writes it: no trailing zeros, no exponent here."""
    s = format(Decimal(text), "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return "0" if s in ("", "-0") else s


def template_lines(accounts, extracted=True):
    """A budget template as function 3 writes it (no title, sheet from January),
    with the month-to-date amounts put into the first Actual column as function 2
    does."""
    captions5 = {"BJ": "    Utilization", "BF": "    Utilization", "BI": "      Adjusted", "BH": "      Budgeted",
                 "BD": "      Budgeted", "BE": "        Actual", "B": "        Name", "A": "  Number"}
    for qb, qa, qp in QUARTERS:
        captions5.update({qb: "     Budget", qa: "     Actual", qp: "  Projected"})
    for b, a in zip(MONTH_BUDGET, MONTH_ACTUAL):
        captions5.update({b: "     Budget", a: "     Actual"})
    lines = ['>%s5:"%s' % (c, t) for c, t in sorted(captions5.items(), key=lambda kv: -colnum(kv[0]))]
    lines += ['>BI4:"      Year End', '>BE4:"   Year to Date', '>BB4:"ter', '>BA4:" Fourth Quar', '>AO4:"er',
              '>AN4:" Third Quart', '>AB4:"ter', '>AA4:" Second Quar', '>O4:"er', '>N4:" First Quart',
              '>B4:"Account']
    lines += ["/W1", "/GOC", "/GRA", "/GF2/GC12"]
    widths = [("A", 9), ("B", 27), ("C", 3)] + [(c, 3) for c in MONTH_TODATE[:3]] + [("P", 3)] + \
             [(c, 3) for c in MONTH_TODATE[3:6]] + [("AC", 3)] + [(c, 3) for c in MONTH_TODATE[6:9]] + \
             [("AP", 3)] + [(c, 3) for c in MONTH_TODATE[9:]] + \
             [("BC", 3), ("BD", 15), ("BE", 15), ("BF", 15), ("BG", 3), ("BH", 15), ("BI", 15), ("BJ", 15)]
    lines += [">%s1:/GCC%d" % (c, w) for c, w in widths]
    names = ["January", "February", "March", "April", "May", "June", "July", "August", "September",
             "October", "November", "December"]
    for k, name in enumerate(names):
        head = name[:len(name) - 6] if len(name) > 6 else ""
        lines += ['>%s4:"%s' % (MONTH_BUDGET[k], head.rjust(12)), '>%s4:"%s' % (MONTH_ACTUAL[k], name[len(head):])]
    for i, (number, name, mtd, budgets) in enumerate(accounts):
        r = str(8 + i)
        lines.append('>B%s:/FL"%s' % (r, name))
        lines += [">%s%s:%s" % (MONTH_BUDGET[k], r, numtext(budgets[k])) for k in range(12)]
        lines += [">%s%s:@NA" % (a, r) for a in MONTH_ACTUAL]
        lines += [">BJ%s:/F%%@IF((BH%s=0),0, ((BI%s-BH%s)+BH%s/BH%s)" % ((r,) * 6),
                  ">BI%s:@SUM(O%s,AB%s,AO%s,BB%s)" % ((r,) * 5), ">BH%s:@SUM(M%s,Z%s,AM%s,AZ%s)" % ((r,) * 5),
                  ">BF%s:/F%%@IF((BD%s=0),0, ((BE%s-BD%s)+BD%s/BD%s)" % ((r,) * 6),
                  ">BD%s:@SUM(%s)" % (r, ",".join(d + r for d in MONTH_TODATE)),
                  ">BE%s:@SUM(N%s,AA%s,AN%s,BA%s)" % ((r,) * 5)]
        for qn in (3, 2, 1, 0):
            qb, qa, qp = QUARTERS[qn]
            ms = range(3 * qn, 3 * qn + 3)
            lines.append(">%s%s:@SUM(%s)" % (qp, r, ",".join("@IF(@ISNA(%s%s),%s%s,%s%s)" % (
                MONTH_ACTUAL[m], r, MONTH_BUDGET[m], r, MONTH_ACTUAL[m], r) for m in ms)))
            lines.append(">%s%s:@SUM(%s)" % (qa, r, ",".join("@IF(@ISNA(%s%s),0,%s%s)" % (
                MONTH_ACTUAL[m], r, MONTH_ACTUAL[m], r) for m in ms)))
            lines.append(">%s%s:@SUM(%s)" % (qb, r, ",".join(MONTH_BUDGET[m] + r for m in ms)))
            for m in reversed(ms):
                lines.append(">%s%s:/AH@IF(@ISNA(%s%s),0,%s%s)" % (MONTH_TODATE[m], r, MONTH_ACTUAL[m], r,
                                                                   MONTH_BUDGET[m], r))
        lines.append(">A%s:/F2%s" % (r, numtext(number)))
        if extracted:
            lines.append(">E%s:/F$%s" % (r, numtext(mtd)))
    lines.append("/X>A1:>A1:")
    return [line.encode("latin-1") for line in lines]


def template_cells(budgets, actual):
    """Every computed cell of a template row, with exact decimals, from its twelve
    budgets and its twelve Actuals (None where a month's Actual is not available)."""
    b = budgets
    out = {}
    for k in range(12):
        out[MONTH_TODATE[k]] = b[k] if actual[k] is not None else Decimal(0)
    for qn, (qb, qa, qp) in enumerate(QUARTERS):
        ms = range(3 * qn, 3 * qn + 3)
        out[qb] = sum(b[m] for m in ms)
        out[qa] = sum(actual[m] if actual[m] is not None else Decimal(0) for m in ms)
        out[qp] = sum(actual[m] if actual[m] is not None else b[m] for m in ms)
    out["BD"] = sum(out[c] for c in MONTH_TODATE)
    out["BE"] = sum(out[qa] for _, qa, _ in QUARTERS)
    out["BH"] = sum(out[qb] for qb, _, _ in QUARTERS)
    out["BI"] = sum(out[qp] for _, _, qp in QUARTERS)
    out["BF"] = Decimal(0) if out["BD"] == 0 else out["BE"] / out["BD"]
    out["BJ"] = Decimal(0) if out["BH"] == 0 else out["BI"] / out["BH"]
    return out


def expected_row(mtd, budgets):
    """Every computed cell of a row: the first month's Actual holds the
    month-to-date amount, the others are not available."""
    return template_cells([Decimal(x) for x in budgets], [Decimal(mtd)] + [None] * 11)


class Summary(gt.Scratch):
    """Only a budget template gets a summary sheet with its chart; a sheet of
    accounts gets none, silently; a template edited by hand so that its month
    names are gone gets none, with a line saying why, and still status 0."""

    def setUp(self):
        super().setUp()
        need_convert()

    def sheets(self, xlsx):
        with zipfile.ZipFile(xlsx) as z:
            names = z.namelist()
        return (sorted(n for n in names if n.startswith("xl/worksheets/sheet")),
                [n for n in names if n.startswith("xl/charts/")])

    def test_which_sheets_get_one(self):
        qvfile(self.path("ACCTS.QV"), [b">A1:/F21000", b'>B1:/FL"Cash', b">C1:/F$5", b">A2:/F21010"])
        edited = [line for line in template_lines(ACCOUNTS) if not line.startswith(b">") or
                  not line.split(b":")[0].endswith(b"4") or line.startswith(b">B4") or line[1:3] in (b"BE", b"BI")]
        qvfile(self.path("EDITED.QV"), edited)
        qvfile(self.path("BUDGET.QV"), template_lines(ACCOUNTS))
        for name, summary, message in (("ACCTS", False, ""), ("EDITED", False, "no summary"),
                                       ("BUDGET", True, "")):
            for ext in ("ods", "fods", "xlsx"):
                out = self.path("%s.%s" % (name, ext))
                code, err = convert(self.path(name + ".QV"), out)
                self.assertEqual(code, 0, out)
                if message:
                    self.assertIn("glqv-convert: no summary: the sheet has a budget template's captions", err)
                else:
                    self.assertEqual(err, "", out)
                if ext == "xlsx":
                    worksheets, charts = self.sheets(out)
                    self.assertEqual(len(worksheets), 2 if summary else 1, out)
                    self.assertEqual(len(charts), 1 if summary else 0, out)
                else:
                    self.assertEqual(Document(out).tables, [name, "Summary"] if summary else [name], out)
        self.assertEqual(Document(self.path("EDITED.ods")).text("D4"), None)


class LibreOfficeTemplate(gt.Scratch):
    """A budget template with the month-to-date amounts extracted into the first
    Actual column, converted and loaded by LibreOffice, which computes its formulas."""

    def setUp(self):
        super().setUp()
        need_convert()
        if not SOFFICE:
            self.skipTest(NOSOFFICE)

    def check_template(self, saved, accounts):
        doc = Document(saved)
        for i, (number, name, mtd, budgets) in enumerate(accounts):
            r = str(8 + i)
            self.assertEqual(doc.value("A" + r), Decimal(number))
            self.assertEqual(doc.text("B" + r), name)
            self.assertEqual(doc.value("E" + r), Decimal(mtd))
            for a in MONTH_ACTUAL[1:]:
                self.assertEqual(doc.text(a + r), "#N/A", a + r)
            for ref, want in expected_row(mtd, budgets).items():
                got = doc.value(ref + r)
                self.assertIsNotNone(got, "%s%s has no computed value" % (ref, r))
                if ref in ("BF", "BJ"):
                    self.assertLessEqual(abs(got - want), abs(want) * Decimal("5E-12") + Decimal("1E-15"),
                                         "%s%s: %s, not %s" % (ref, r, got, want))
                else:
                    self.assertLess(abs(got - want), Decimal("0.005"), "%s%s: %s, not %s" % (ref, r, got, want))
            fmts = {"A": "0.00", "B": "left", "E": "$#,##0.00", "F": ";;;", "AY": ";;;", "BF": "0.00%",
                    "BJ": "0.00%", "M": "#,##0.00", "BI": "#,##0.00", "D": "#,##0.00", "H": "#,##0.00"}
            for col, fmt in fmts.items():
                self.assertEqual(doc.format(col + r), fmt, col + r)
        self.assertEqual(doc.text("B5"), "        Name")
        # The captions cut into "           J" and "anuary", " First Quart" and "er"
        # are shown as one label each.
        self.assertEqual((doc.text("D4"), doc.text("E4")), ("           January", None))
        self.assertEqual((doc.text("N4"), doc.text("O4")), (" First Quarter", None))
        for letters, chars in WIDTHS.items():
            self.assertAlmostEqual(doc.width(letters), chars * 0.09, delta=0.002, msg=letters)

    def test_template_written_here(self):
        """The template's lines as written here from the program's own texts."""
        qvfile(self.path("BUDGET.QV"), template_lines(ACCOUNTS))
        self.assertEqual(convert(self.path("BUDGET.QV")), (0, ""))
        self.check_template(resave(self.dir, [self.path("BUDGET.ods")])[0], ACCOUNTS)

    def test_template_made_by_the_program(self):
        """Function 3 makes the template from a ledger, function 2 puts the
        month-to-date amounts into the first Actual column."""
        gt.need(gt.GLQV, gt.LEDGER)
        ledger = [gt.account(n, name, amounts=(mtd, 0, 0, 0, 0, 0), budgets=budgets)
                  for n, name, mtd, budgets in ACCOUNTS]
        gt.build_ledger(self.dir, ledger)
        jobs = [["Y", "", "3", "BUDGET", "", "N", "1", "Y", "Y", "N", "1000", "9999", "N", "0"],
                ["Y", "", "2", "BUDGET", "", "N", "Y", "2", "E", "0", "0"]]
        for job in jobs:
            code, out, err = gt.run(stdin=gt.answers(*job), cwd=self.dir, timeout=30)
            if code != 0 or not os.path.exists(self.path("BUDGET.QV")):
                self.skipTest("glqv could not make the template (status %d): %r" % (code, out[-300:]))
        self.assertEqual(convert(self.path("BUDGET.QV")), (0, ""))
        self.check_template(resave(self.dir, [self.path("BUDGET.ods")])[0], ACCOUNTS)


if __name__ == "__main__":
    gt.main()
