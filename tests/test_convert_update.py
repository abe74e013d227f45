"""glqv-convert updating a workbook it made, with real programs as the user's hands.

A budget template is made by the program (function 3, then function 2 puts this
month's actuals in) and converted; the user works in the workbook with openpyxl,
with LibreOffice (through its scripting bridge) or Gnumeric; the next month's
extraction puts new actuals into the .QV, and the converter updates the workbook
in place. Every change of the user's is still there, read back with the program
that made it; every converter cell holds what a fresh conversion of the new .QV
holds, its stored value as LibreOffice and Gnumeric recompute it; a cell of the
converter's changed by hand, rows inserted, deleted or moved among its cells and a
.QV that does not fit stop the update with nothing written. A model test makes
seeded random edits through openpyxl. Each case skips with its reason where its
program is absent."""
import io
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import unittest
import zipfile
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402
import test_convert_refresh as refresh  # noqa: E402
from test_convert import (MONTH_ACTUAL, MONTH_BUDGET, Document, colname, colnum, convert, need_convert, q,  # noqa: E402
                          qvfile)
from test_convert_values import (LEDGER, NOOPENPYXL, NOSOFFICE, NOSSCONVERT,  # noqa: E402
                                 NOUNO, OFFICE_CLOSE, OFFICE_OPEN, OPENPYXL, SANITIZED, SOFFICE, SSCONVERT, as_value,
                                 gnumeric, libreoffice, make_template, stored, uno_python)

HERE = os.path.dirname(os.path.abspath(__file__))

# Runs tests/update_uno.py's jobs in a LibreOffice of its own; their answers as
# one JSON line.
UNO_SCRIPT = r"""
import json, os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

soffice, profile, pipe, here, request = sys.argv[1:6]
sys.path.insert(0, here)
import update_uno
""" + OFFICE_OPEN + r"""    print(json.dumps(update_uno.run(uno, desktop, hidden, json.loads(request))))
""" + OFFICE_CLOSE

# The next month's extraction: function 2 puts the month-to-date amounts of a
# ledger a month on into the third month's Actual column.
NEXT_MONTH = {"4000": "1444.44", "4010": "90.5", "5000.05": "-20", "6000": "111111111.11"}
NEXT_COLUMN = MONTH_ACTUAL[2]
NEXT_JOB = ["Y", "", "2", "BUDGET", "", "N", "Y", "2", NEXT_COLUMN, "0", "0"]
ROWS = range(8, 8 + len(LEDGER))  # the account rows of the template


# ---------------------------------------------------------------- the programs

def openpyxl_edit(path, edits):
    """openpyxl makes the edits (tests/update_openpyxl.py) and saves the workbook in place."""
    request = path + ".edits.json"
    with open(request, "w") as f:
        json.dump(edits, f)
    proc = subprocess.run([OPENPYXL, os.path.join(HERE, "update_openpyxl.py"), "edit", path, request],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    os.remove(request)
    if proc.returncode != 0:
        raise AssertionError("openpyxl could not edit %s: %s" % (path, proc.stderr.decode("utf-8", "replace")))


def openpyxl_read(path):
    """What openpyxl reads in the workbook (tests/update_openpyxl.py)."""
    proc = subprocess.run([OPENPYXL, os.path.join(HERE, "update_openpyxl.py"), "read", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("openpyxl could not read %s: %s" % (path, proc.stderr.decode("utf-8", "replace")))
    return json.loads(proc.stdout)


def need_openpyxl():
    if OPENPYXL is None:
        raise unittest.SkipTest(NOOPENPYXL)


def need_office():
    """Debian's python3 with LibreOffice's bridge, else the case skips."""
    python = uno_python()
    if python is None:
        raise unittest.SkipTest(NOUNO if SOFFICE or SANITIZED else NOSOFFICE)
    return python


def need_gnumeric():
    if not SSCONVERT:
        raise unittest.SkipTest(NOSSCONVERT)


def ref_of(row, col):
    return "%s%d" % (colname(col), row)


def content_of(path, table):
    """The cells of the workbook's table (0 the converter's sheet, 1 its summary)
    as their content: {ref: ("f", formula's text) | ("n", Decimal) | ("s", text)}."""
    out = {}
    if path.endswith(".xlsx"):
        sheets = openpyxl_read(path)["sheet"]
        for ref, (written, _, kind, _) in (sheets[table]["cells"] if table < len(sheets) else {}).items():
            if kind == "f":
                out[ref] = ("f", written)
            elif kind == "n":
                out[ref] = ("n", Decimal(written))
            else:
                out[ref] = ("s", written)
        return out
    doc = Document(path, table)
    for (row, col), tc in doc.cells.items():
        ref = ref_of(row, col)
        if tc.get(q("table:formula")):
            out[ref] = ("f", tc.get(q("table:formula")))
        elif tc.get(q("office:value-type")) in ("float", "percentage", "currency"):
            out[ref] = ("n", Decimal(tc.get(q("office:value"))))
        else:
            out[ref] = ("s", doc.text(ref))
    return out


def values_of(path, table):
    """The stored values of the table's cells: {ref: Decimal, or the text of a
    label or an error}; None where a formula has none stored."""
    if path.endswith(".xlsx"):
        sheets = openpyxl_read(path)["sheet"]
        cells = sheets[table]["cells"] if table < len(sheets) else {}
        return {ref: None if value is None else as_value(value) for ref, (_, value, _, _) in cells.items()}
    doc = Document(path, table)
    return {ref_of(row, col): stored(doc, ref_of(row, col)) for row, col in doc.cells}


# The parts of a package an update may rewrite: the sheets, their strings and
# styles, the workbook's names, the charts' cached points (.xlsx); the content (.ods).
OWNED = re.compile(r"xl/worksheets/sheet\d+\.xml|xl/sharedStrings\.xml|xl/styles\.xml|xl/workbook\.xml|"
                   r"xl/charts/chart\d+\.xml|\[Content_Types\]\.xml|content\.xml|Object \d+/content\.xml")


def raw(package, entry):
    """An entry's stored (compressed) bytes in the package's bytes, with its method and CRC."""
    start = entry.header_offset
    name, extra = struct.unpack("<HH", package[start + 26:start + 30])
    start += 30 + name + extra
    return entry.compress_type, entry.CRC, package[start:start + entry.compress_size]


def formats_of(path, table):
    """The number formats of the table's cells: {ref: format code}, as openpyxl
    gives them for an .xlsx (literal characters unquoted: LibreOffice writes "$"
    as "\\$"), as test_convert's Document describes them for an .ods."""
    if path.endswith(".xlsx"):
        sheets = openpyxl_read(path)["sheet"]
        return {ref: cell[3].replace("\\", "").replace('"', "")
                for ref, cell in (sheets[table]["cells"] if table < len(sheets) else {}).items()}
    doc = Document(path, table)
    return {ref_of(row, col): doc.format(ref_of(row, col)) for row, col in doc.cells}


def listed_cells(err):
    """The cells a refused update names: every word that is a cell's address
    (Summary!C5 for the summary's)."""
    return set(re.findall(r"(?<![\w!$.:])((?:Summary!)?[A-Z]{1,3}[1-9][0-9]*)(?![\w(:])", err))


# ---------------------------------------------------------------- the cycle

class Cycle(gt.Scratch):
    """This month's template (BUDGET.QV) and the next month's (next/BUDGET.QV),
    both made by the program; workbooks of either; the checks after an update."""

    def setUp(self):
        super().setUp()
        need_convert()
        gt.need(gt.GLQV, gt.LEDGER)
        self.sheet = make_template(self)
        self.next = self.next_month()
        self.fresh = {}
        self.this_month = {}

    def next_month(self):
        here = self.path("next")
        os.mkdir(here)
        shutil.copyfile(self.sheet, os.path.join(here, "BUDGET.QV"))
        gt.build_ledger(here, [gt.account(n, name, amounts=(NEXT_MONTH[n], 0, 0, mtd, 0, 0), budgets=budgets)
                               for n, name, mtd, _, budgets in LEDGER])
        code, out, err = gt.run(stdin=gt.answers(*NEXT_JOB), cwd=here, timeout=30)
        self.assertEqual(code, 0, out[-2000:])
        return os.path.join(here, "BUDGET.QV")

    def made(self, ext, name="BUDGET"):
        """This month's workbook, as the converter writes it."""
        out = self.path("%s.%s" % (name, ext))
        self.assertEqual(convert(self.sheet, out), (0, ""))
        return out

    def fresh_of(self, ext):
        """The next month's workbook written afresh: what the converter's cells must hold."""
        if ext not in self.fresh:
            os.makedirs(self.path("fresh"), exist_ok=True)
            self.fresh[ext] = self.path("fresh", "BUDGET." + ext)
            self.assertEqual(convert(self.next, self.fresh[ext]), (0, ""))
        return self.fresh[ext]

    def update(self, out, *options, want=0):
        """The next month's update of OUT; its error stream. An update that is
        done leaves every part of the package it does not own as it was."""
        before = self.read(out)
        code, err = convert(*(list(options) + [self.next, out]))
        self.assertEqual(code, want, err)
        if code == 0 and "--replace" not in options and zipfile.is_zipfile(out):
            self.check_package(before, self.read(out), out)
        return err

    def check_package(self, before, after, out):
        """The same entries in the same order, and each that is no part of the
        converter's cells and names stored with the same compressed bytes."""
        old, new = zipfile.ZipFile(io.BytesIO(before)), zipfile.ZipFile(io.BytesIO(after))
        self.assertEqual(old.namelist(), new.namelist(), out)
        for was, now in zip(old.infolist(), new.infolist()):
            if not OWNED.fullmatch(was.filename):
                self.assertEqual(raw(before, was), raw(after, now), "%s of %s was not copied as it was"
                                 % (was.filename, out))

    def unchanged_after(self, out, *options):
        """The update is refused: status 1, OUT's bytes and the directory as they
        were; its error stream."""
        before = self.read(out)
        listed = sorted(os.listdir(os.path.dirname(out)))
        err = self.update(out, *options, want=1)
        self.assertEqual(self.read(out), before, "%s changed by a refused update" % out)
        self.assertEqual(sorted(os.listdir(os.path.dirname(out))), listed)
        return err

    def agree(self, got, want, where):
        if isinstance(want, Decimal) and isinstance(got, Decimal):
            self.assertLessEqual(abs(got - want), max(abs(want) * Decimal("5E-12"), Decimal("1E-9")),
                                 "%s: %s, not %s" % (where, got, want))
        else:
            self.assertEqual(got, want, where)

    def check_converter_cells(self, out, skip=(), values=True):
        """Every cell of the fresh workbook holds the same content in OUT, and
        (unless told otherwise) the same stored value; a cell whose kind changed
        since this month (an Actual not available that now holds the month's
        amount) shows the fresh cell's number format. `skip` lists the cells
        (Summary ones as Summary!C5) kept as changed by hand."""
        ext = os.path.splitext(out)[1][1:]
        fresh = self.fresh_of(ext)
        if ext not in self.this_month:
            self.this_month[ext] = self.path("fresh", "THIS." + ext)
            self.assertEqual(convert(self.sheet, self.this_month[ext]), (0, ""))
        for table, prefix in ((0, ""), (1, "Summary!")):
            want, got = content_of(fresh, table), content_of(out, table)
            self.assertTrue(want, "the fresh workbook has no table %d" % table)
            for ref, content in want.items():
                if prefix + ref not in skip:
                    self.assertEqual(got.get(ref), content, "%s%s of %s" % (prefix, ref, out))
            was = content_of(self.this_month[ext], table)
            changed = [ref for ref, content in want.items() if ref in was and was[ref][0] != content[0]
                       and prefix + ref not in skip]
            self.assertTrue(changed or table, "no cell of %s changed its kind" % out)
            formats, now = formats_of(fresh, table), formats_of(out, table)
            for ref in changed:
                self.assertEqual(now.get(ref), formats[ref], "the format of %s%s in %s" % (prefix, ref, out))
            if values:
                want, got = values_of(fresh, table), values_of(out, table)
                for ref, value in want.items():
                    self.agree(got.get(ref), value, "the stored value of %s%s in %s" % (prefix, ref, out))

    def check_recomputed(self, out):
        """LibreOffice and Gnumeric open OUT, recompute it and get every converter
        cell's value as the fresh workbook stores it (openpyxl opens an .xlsx too)."""
        ext = os.path.splitext(out)[1][1:]
        fresh = self.fresh_of(ext)
        if ext == "xlsx" and OPENPYXL:
            openpyxl_read(out)
        copy = self.path("recomputed-%s-%d.%s" % (os.path.basename(out).split(".")[0], len(os.listdir(self.dir)), ext))
        shutil.copyfile(out, copy)
        programs = []
        if SOFFICE:
            programs.append(("LibreOffice", libreoffice(self.dir, [copy])[0]))
        if SSCONVERT and ext != "fods":
            programs.append(("Gnumeric", gnumeric(self.dir, copy)))
        for program, saved in programs:
            for table, prefix in ((0, ""), (1, "Summary!")):
                doc = Document(saved, table)
                for ref, value in values_of(fresh, table).items():
                    self.agree(stored(doc, ref), value, "%s's %s%s of %s" % (program, prefix, ref, out))
        os.remove(copy)
        return [p for p, _ in programs]

    def office(self, jobs):
        """LibreOffice does the jobs (tests/update_uno.py); their answers."""
        python = need_office()
        pipe = "glqvupdate%d_%d_%d" % (os.getpid(), id(self), len(os.listdir(self.dir)))
        proc = subprocess.run([python, "-c", UNO_SCRIPT, SOFFICE, self.path("uno-profile"), pipe, HERE,
                               json.dumps(jobs)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("utf-8", "replace")[-3000:])
        return json.loads(proc.stdout.decode("utf-8").strip().splitlines()[-1])


# ---------------------------------------------------------------- openpyxl

# A month of a user's work through openpyxl: a sheet of their own with a chart of
# the converter's actuals, a notes column right of the converter's cells and a
# total below them, a colour and a bold font on converter cells, comments on a
# converter cell and on a note, a name, a wider column.
OPENPYXL_EDITS = [
    ["sheet", "Mine"], ["set", "Mine", "A1", "my own sheet"], ["set", "Mine", "B2", 42],
    ["chart", "Mine", "D4", "'BUDGET'!E8:E11"],
    ["set", 0, "BL5", "Notes"], ["set", 0, "BL8", "call the bakery"],
    ["set", 0, "B14", "July in all"], ["set", 0, "E14", "=SUM(E8:E11)"],
    ["fill", 0, "D8", "FFFF00"], ["bold", 0, "B9"],
    ["comment", 0, "E8", "checked with the bank"], ["comment", 0, "BL8", "ask Carol"],
    ["name", "JulyActuals", "'BUDGET'!$E$8:$E$11"], ["width", 0, "BL", 40],
]


class Openpyxl(Cycle):
    """A workbook edited and saved by openpyxl, then updated."""

    def setUp(self):
        need_openpyxl()
        super().setUp()

    def check_kept(self, book):
        """Every change of OPENPYXL_EDITS, as openpyxl reads the workbook."""
        self.assertEqual(book["sheets"], ["BUDGET", "Summary", "Mine"])
        main, summary, mine = book["sheet"]
        self.assertEqual({ref: cell[0] for ref, cell in mine["cells"].items()}, {"A1": "my own sheet", "B2": "42"})
        self.assertEqual(mine["charts"], 1)
        self.assertEqual(summary["charts"], 1)
        for ref, written in (("BL5", "Notes"), ("BL8", "call the bakery"), ("B14", "July in all"),
                             ("E14", "=SUM(E8:E11)")):
            self.assertEqual(main["cells"].get(ref, [None])[0], written, ref)
        self.assertEqual(main["fills"].get("D8"), "FFFF00")
        self.assertIn("B9", main["bold"])
        self.assertEqual((main["comments"].get("E8"), main["comments"].get("BL8")),
                         ("checked with the bank", "ask Carol"))
        self.assertEqual(book["names"].get("JulyActuals"), "'BUDGET'!$E$8:$E$11")
        self.assertEqual(main["widths"].get("BL"), 40)

    def test_every_change_kept(self):
        out = self.made("xlsx")
        openpyxl_edit(out, OPENPYXL_EDITS)
        self.check_kept(openpyxl_read(out))
        self.update(out)
        self.check_kept(openpyxl_read(out))
        self.check_converter_cells(out)
        self.check_recomputed(out)


# ---------------------------------------------------------------- Gnumeric

class Gnumeric(Cycle):
    """A workbook Gnumeric wrote over itself (ssconvert X.xlsx X.xlsx, and the
    same with an .ods), then updated."""

    def test_saved_in_place(self):
        need_gnumeric()
        books = [self.made("xlsx"), self.made("ods")]
        for out in books:
            before = self.read(out)
            proc = subprocess.run([SSCONVERT, out, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                                  env=dict(os.environ, HOME=self.path("home")))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertNotEqual(self.read(out), before)
        for out in books:
            with self.subTest(out=os.path.basename(out)):
                self.update(out)
                self.check_converter_cells(out)
                self.check_recomputed(out)


# ---------------------------------------------------------------- LibreOffice

# A month of a user's work in LibreOffice: a notes column with its caption right
# of the converter's cells, a word typed into a free cell among them, a wider
# column, a colour on a converter cell, a sheet of their own.
OFFICE_EDITS = [["text", "BL5", "Notes"], ["text", "BL8", "call the bakery"], ["text", "C9", "?"],
                ["width", "B", 9000], ["colour", "D8", 0xFFFF00], ["sheet", "Mine", "A1", "my own sheet"]]
# ... and the next month, a caption of theirs changed.
OFFICE_CAPTION = [["text", "BL5", "Remarks"]]
OFFICE_READ = {"sheets": {"0": ["BL5", "BL8", "C9", "D8"], "Mine": ["A1"]}, "widths": ["B"]}


class LibreOffice(Cycle):
    """A workbook edited in LibreOffice and saved there as .xlsx, .ods and .fods
    (each in its own format, as LibreOffice writes it), updated, edited again,
    updated again."""

    def users(self, answer):
        """What the user changed, as LibreOffice shows it."""
        cells = answer["cells"]
        return {"sheets": answer["sheets"], "widths": answer["widths"], "mine": cells["Mine"]["A1"][2],
                "cells": {ref: cells["0"][ref][2] for ref in ("BL5", "BL8", "C9")},
                "colour": cells["0"]["D8"][4]}

    def edited(self, books, edits):
        """LibreOffice makes the edits in each workbook and saves it; what it reads
        in each as it loads it again."""
        jobs = [{"path": path, "edits": edits, "save": path.rsplit(".", 1)[1]} for path in books]
        return self.office(jobs + [{"path": path, "read": OFFICE_READ} for path in books])[len(books):]

    def test_edited_and_saved_in_libreoffice(self):
        need_office()
        books = [self.made("xlsx"), self.made("ods"), self.made("fods")]
        seen = self.edited(books, OFFICE_EDITS)
        for path, answer in zip(books, seen):
            mine = self.users(answer)
            self.assertEqual(mine["sheets"], ["BUDGET", "Summary", "Mine"], path)
            self.assertEqual(mine["cells"], {"BL5": "Notes", "BL8": "call the bakery", "C9": "?"}, path)
            self.assertEqual((mine["mine"], mine["colour"]), ("my own sheet", 0xFFFF00), path)
            self.assertAlmostEqual(mine["widths"]["B"], 9000, delta=100, msg=path)
        for step in range(2):
            for path in books:
                with self.subTest(path=path, step=step):
                    self.update(path)
                    self.check_converter_cells(path)
                    self.check_recomputed(path)
            after = self.office([{"path": path, "read": OFFICE_READ} for path in books])
            for path, before, answer in zip(books, seen, after):
                self.assertEqual(self.users(answer), self.users(before), path)
            if step == 0:
                seen = self.edited(books, OFFICE_CAPTION)
                for path, answer in zip(books, seen):
                    self.assertEqual(self.users(answer)["cells"]["BL5"], "Remarks", path)


# ---------------------------------------------------------------- refused

BUDGET_CELL = MONTH_BUDGET[3] + "8"  # October's budget of the first account
BUDGET_EDITED = -24000


class Refused(Cycle):
    """A converter cell changed by hand stops the update (named on the error
    stream, nothing written) unless --keep-edits or --overwrite-edits says what
    to do with it; rows inserted, deleted or moved among the converter's cells and
    a .QV that does not fit the workbook stop it unless --replace."""

    def hand_changed(self, ext):
        """This month's workbook with BUDGET_CELL changed by hand: through openpyxl
        for .xlsx, through LibreOffice for .ods."""
        out = self.made(ext, "HAND")
        if ext == "xlsx":
            need_openpyxl()
            openpyxl_edit(out, [["set", 0, BUDGET_CELL, BUDGET_EDITED]])
        else:
            self.office([{"path": out, "edits": [["value", BUDGET_CELL, BUDGET_EDITED]], "save": ext}])
        self.assertEqual(content_of(out, 0)[BUDGET_CELL], ("n", Decimal(BUDGET_EDITED)))
        return out

    def refused_naming(self, out, cells):
        err = self.unchanged_after(out)
        self.assertEqual(listed_cells(err), cells, err)
        self.assertIn("--keep-edits", err)
        self.assertIn("--overwrite-edits", err)
        return err

    def test_a_budget_changed_by_hand(self):
        for ext in ("xlsx", "ods"):
            with self.subTest(ext=ext):
                out = self.hand_changed(ext)
                err = self.refused_naming(out, {BUDGET_CELL})
                self.assertIn("4000", err)  # the account of its row
                # Kept: the rest updated; the edit is reported again next time.
                self.update(out, "--keep-edits")
                self.assertEqual(content_of(out, 0)[BUDGET_CELL], ("n", Decimal(BUDGET_EDITED)))
                self.check_converter_cells(out, skip={BUDGET_CELL}, values=False)
                self.refused_naming(out, {BUDGET_CELL})
                # Overwritten: the converter's again, and no longer reported.
                self.update(out, "--overwrite-edits")
                self.check_converter_cells(out)
                self.update(out)
                self.check_converter_cells(out)

    def test_rows_and_columns_changed_in_libreoffice(self):
        need_office()
        cases = [
            ("inserted", [["insert_rows", 9, 1]]),
            ("deleted", [["delete_rows", 10, 1]]),
            ("column", [["insert_columns", "C", 1]]),
            ("above", [["insert_rows", 3, 2]]),
            # Rows 8 and 9 swapped by cutting and pasting.
            ("moved", [["move", "A8:BJ8", "A40"], ["move", "A9:BJ9", "A8"], ["move", "A40:BJ40", "A9"]]),
        ]
        jobs = []
        for ext in ("xlsx", "ods"):
            for name, edits in cases:
                out = self.made(ext, name)
                jobs.append({"path": out, "edits": edits, "save": ext})
        self.office(jobs)
        for job in jobs:
            out, name = job["path"], os.path.basename(job["path"]).split(".")[0]
            with self.subTest(out=os.path.basename(out)):
                err = self.unchanged_after(out)
                self.assertIn("inserted, deleted or moved", err)
                self.assertIn("--replace", err)
                if name == "moved":
                    self.assertIn("appears to have been moved from row 9 to row 8", err)
                self.update(out, "--replace")
                self.check_converter_cells(out)

    def test_a_sheet_that_does_not_fit(self):
        other = self.path("next", "OTHER.QV")
        shutil.copyfile(self.next, other)
        for ext in ("xlsx", "ods", "fods"):
            with self.subTest(ext=ext):
                out = self.made(ext)
                before = self.read(out)
                code, err = convert(other, out)
                self.assertEqual(code, 1, err)
                self.assertIn("does not fit", err)
                self.assertIn("BUDGET", err)
                self.assertEqual(self.read(out), before)
                self.assertEqual(convert("--replace", other, out), (0, ""))


# ---------------------------------------------------------------- a model of edits

SEEDS = [1, 2, 3, 5, 8, 13, 21, 34, 55, 89]


def split_ref(ref):
    letters = ref.rstrip("0123456789")
    return int(ref[len(letters):]), colnum(letters)


def box(refs):
    """The rows and columns from 1 to the last of the cells: (rows, columns)."""
    places = [split_ref(ref) for ref in refs]
    return max(r for r, _ in places), max(c for _, c in places)


class RandomEdits(Cycle):
    """Seeded random edits through openpyxl: whatever a user does outside the
    converter's cells (cells of their own right of, below and among the
    converter's, on the summary and on sheets of their own, colours, fonts and
    comments on any cell, names, column widths) is always kept by the update;
    whatever content of the converter's cells they change or empty stops the
    update, which names exactly those cells and writes nothing."""

    def setUp(self):
        need_openpyxl()
        super().setUp()

    def outside(self, rnd, cells):
        """Edits outside the converter's cells and, for each, a check that it is
        still there in what openpyxl reads."""
        sheets = [sorted(cells[0]), sorted(cells[1])]
        bounds = [box(sheets[0]), box(sheets[1])]
        taken = set()

        def free_place(table):
            rows, cols = bounds[table]
            while True:
                where = rnd.choice(["right", "below", "among"] if table == 0 else ["right", "below"])
                if where == "right":
                    row, col = rnd.randint(1, rows + 5), rnd.randint(cols + 1, cols + 10)
                elif where == "below":
                    row, col = rnd.randint(rows + 1, rows + 20), rnd.randint(1, cols + 3)
                else:
                    row, col = rnd.randint(1, rows), rnd.randint(1, cols)
                ref = ref_of(row, col)
                if ref not in cells[table] and (table, ref) not in taken:
                    taken.add((table, ref))
                    return ref

        def converter_cell():
            table = rnd.choice([0, 0, 1])
            return table, rnd.choice(sheets[table])

        edits = []
        for k in range(rnd.randint(1, 8)):
            kind = rnd.choice(["cell", "cell", "cell", "fill", "bold", "comment", "sheet", "name", "width"])
            if kind == "cell":
                table = rnd.choice([0, 0, 1])
                ref = free_place(table)
                value = rnd.choice(["note %d" % k, rnd.randint(-999, 999), rnd.randint(1, 9999) + 0.25])
                edits.append((["set", table, ref, value],
                              lambda b, t=table, r=ref, v=str(value): b["sheet"][t]["cells"].get(r, [None])[0] == v))
            elif kind in ("fill", "bold", "comment"):
                table, ref = converter_cell()
                if (kind, table, ref) in taken:
                    continue
                taken.add((kind, table, ref))
                if kind == "fill":
                    rgb = rnd.choice(["FFFF00", "CCFFCC", "FF9999"])
                    edits.append((["fill", table, ref, rgb],
                                  lambda b, t=table, r=ref, v=rgb: b["sheet"][t]["fills"].get(r) == v))
                elif kind == "bold":
                    edits.append((["bold", table, ref], lambda b, t=table, r=ref: r in b["sheet"][t]["bold"]))
                else:
                    text = "seen %d" % k
                    edits.append((["comment", table, ref, text],
                                  lambda b, t=table, r=ref, v=text: b["sheet"][t]["comments"].get(r) == v))
            elif kind == "sheet":
                name = "Mine%d" % k
                edits.append((["sheet", name], lambda b, n=name: n in b["sheets"]))
                edits.append((["set", name, "A1", name], lambda b, n=name: b["sheet"][b["sheets"].index(n)]
                              ["cells"].get("A1", [None])[0] == n))
            elif kind == "name":
                name, refers = "Mine%d" % k, "'BUDGET'!$%s$%d" % (colname(rnd.randint(1, 70)), rnd.randint(1, 40))
                edits.append((["name", name, refers], lambda b, n=name, v=refers: b["names"].get(n) == v))
            else:
                letters = colname(rnd.randint(1, 70))
                if ("width", letters) in taken:
                    continue
                taken.add(("width", letters))
                width = rnd.randint(5, 60)
                edits.append((["width", 0, letters, width],
                              lambda b, c=letters, v=width: b["sheet"][0]["widths"].get(c) == v))
        return edits

    def inside(self, rnd, cells):
        """Changes of the content of some converter cells, and their names as a
        refused update lists them."""
        places = sorted((table, ref) for table in (0, 1) for ref in cells[table])
        edits, names = [], set()
        for table, ref in rnd.sample(places, rnd.randint(1, 4)):
            kind, content = cells[table][ref]
            if rnd.random() < 0.25:
                value = None
            elif kind == "n":
                value = float(content + rnd.choice([1, -100, Decimal("0.5")]))
            elif kind == "s":
                value = content + " (mine)"
            else:
                value = rnd.choice([7, "=1+2", "changed"])
            edits.append(["set", table, ref, value])
            names.add(("Summary!" if table else "") + ref)
        return edits, names

    def test_seeded_edits(self):
        made = self.made("xlsx")
        fresh = self.fresh_of("xlsx")
        cells = [content_of(made, table) for table in (0, 1)]
        for table in (0, 1):
            self.assertEqual(sorted(cells[table]), sorted(content_of(fresh, table)))
        for seed in SEEDS:
            with self.subTest(seed=seed):
                rnd = random.Random(seed)
                outside = self.outside(rnd, cells)
                inside, names = self.inside(rnd, cells)
                kept = self.path("kept%d.xlsx" % seed)
                shutil.copyfile(made, kept)
                openpyxl_edit(kept, [edit for edit, _ in outside])
                for when in ("before", "after"):
                    if when == "after":
                        self.update(kept)
                    book = openpyxl_read(kept)
                    for edit, check in outside:
                        self.assertTrue(check(book), "seed %d: %r is not there %s the update" % (seed, edit, when))
                self.check_converter_cells(kept)
                refused = self.path("refused%d.xlsx" % seed)
                shutil.copyfile(made, refused)
                edits = [edit for edit, _ in outside]
                for edit in inside:
                    edits.insert(rnd.randint(0, len(edits)), edit)
                openpyxl_edit(refused, edits)
                err = self.unchanged_after(refused)
                self.assertEqual(listed_cells(err), names, "seed %d: %r\n%s" % (seed, inside, err))


# ---------------------------------------------------------------- a month in LibreOffice

NOTES = {r: "note on row %d" % r for r in ROWS}
MONTH_EDITS = ([["text", "BL5", "Notes"]] + [["text", "BL%d" % r, text] for r, text in NOTES.items()]
               + [["colour", "A9:BJ9", 0xCCFFCC], ["sheet", "Mine", "A1", "my own sheet"]])
ACTUALS = MONTH_ACTUAL[:3]  # July's, August's and, a month on, September's
MONTH_READ = {"recalc": True, "sheets": {
    "0": ["BL5"] + ["BL%d" % r for r in ROWS] + ["A9", "B9", "BJ9"]
         + ["%s%d" % (c, r) for r in ROWS for c in ACTUALS + ["BE"]], "Mine": ["A1"]}}


class Month(Cycle):
    """The monthly cycle: a template converted to .xlsx and .ods is edited in
    LibreOffice (a notes column, a coloured row, a sheet of the user's own) and
    saved; after the next month's extraction the refresh keeps every edit and
    shows the new actuals with the right totals; the workbook open in LibreOffice
    is left alone; a budget changed by hand stops the refresh, named."""

    def test_the_next_months_refresh(self):
        python = need_office()
        books = [self.made("xlsx"), self.made("ods")]
        self.office([{"path": path, "edits": MONTH_EDITS, "save": path.rsplit(".", 1)[1]} for path in books])
        for path in books:
            self.update(path)
        seen = self.office([{"path": path, "read": MONTH_READ} for path in books])
        for path, answer in zip(books, seen):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(answer["sheets"], ["BUDGET", "Summary", "Mine"])
                self.assertEqual(answer["cells"]["Mine"]["A1"][2], "my own sheet")
                cells = answer["cells"]["0"]
                self.assertEqual(cells["BL5"][2], "Notes")
                for r, text in NOTES.items():
                    self.assertEqual(cells["BL%d" % r][2], text)
                for ref in ("A9", "B9", "BJ9"):
                    self.assertEqual(cells[ref][4], 0xCCFFCC, ref)
                for r, (number, _, mtd, prev, _) in zip(ROWS, LEDGER):
                    actuals = [Decimal(mtd), Decimal(prev), Decimal(NEXT_MONTH[number])]
                    for col, want in zip(ACTUALS, actuals):
                        self.agree(Decimal(cells["%s%d" % (col, r)][1]), want, "%s%d" % (col, r))
                    self.agree(Decimal(cells["BE%d" % r][1]), sum(actuals), "the year's actual BE%d" % r)
                self.check_converter_cells(path)
                self.check_recomputed(path)
        from test_convert_refresh import held_open
        pipe = "glqvheld%d_%d" % (os.getpid(), id(self))
        for path in books:
            with self.subTest(path=os.path.basename(path), open_in="LibreOffice"):
                with held_open(self, python, path, self.path("holder-profile"), pipe):
                    err = self.unchanged_after(path)
                    self.assertIn("is open in a spreadsheet program", err)
        hand = "%s%d" % (MONTH_BUDGET[0], ROWS[2])
        self.office([{"path": path, "edits": [["value", hand, 999]], "save": path.rsplit(".", 1)[1]}
                     for path in books])
        for path in books:
            with self.subTest(path=os.path.basename(path), changed=hand):
                err = self.unchanged_after(path)
                self.assertEqual(listed_cells(err), {hand}, err)


# ---------------------------------------------------------------- faults

class UpdateFaults(refresh.Backup):
    """The replacing run's fault cases on the update path of an OpenDocument
    spreadsheet (OUT made from a sheet of the same name; test_convert_refresh
    has the .xlsx's): whatever host call fails, or wherever the update is killed,
    OUT is the old document or the whole updated one and a backup is there."""

    EXTS = ("ods", "fods")
    test_previous_document_kept = None  # the replacing run's own case: not callable, not run

    def setUp(self):
        gt.Scratch.setUp(self)
        need_convert()
        for part in ("old", "new"):
            os.mkdir(self.path(part))
        self.old = qvfile(self.path("old", "S.QV"), [b'>A1:"OLDTEXT', b">B1:1", b">C1:B1*2"])
        self.new = qvfile(self.path("new", "S.QV"), [b'>A1:"NEWTEXT', b">B1:2", b">C1:B1*2"])


if __name__ == "__main__":
    gt.main()
