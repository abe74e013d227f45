"""glqv-convert and the workbooks people keep: a workbook open in a spreadsheet
program is left alone (the program's lock file beside it), and the workbook a run
replaces is kept as NAME.bak.EXT. The LibreOffice case opens the workbook in a
LibreOffice of its own through its scripting bridge and keeps it open; it skips
with its reason where LibreOffice or the bridge is absent."""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402
FAULTS = os.path.join(gt.BUILD, "glqv-convert-faults" + gt.EXE)
from test_convert import SOFFICE, NOSOFFICE, SANITIZED, convert, need_convert, qvfile, resave  # noqa: E402
from test_convert_values import NOUNO, OFFICE_CLOSE, OFFICE_OPEN, uno_python  # noqa: E402

# Opens the workbook in LibreOffice and keeps it open until a line comes on the
# standard input; "open" on the standard output once it is.
HOLDER = r"""
import os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

soffice, profile, pipe, path = sys.argv[1:5]
""" + OFFICE_OPEN + r"""    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, (hidden,))
    print("open", flush=True)
    sys.stdin.readline()
    doc.close(True)
""" + OFFICE_CLOSE


@contextlib.contextmanager
def held_open(test, python, path, profile, pipe):
    """The workbook open in a LibreOffice of its own (through `python`, which
    imports its bridge) for the time of the with block; closed after it."""
    holder = subprocess.Popen([python, "-c", HOLDER, SOFFICE, profile, pipe, path],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = holder.stdout.readline()
        test.assertEqual(line, b"open\n", holder.stderr.read().decode("utf-8", "replace")[-2000:]
                         if not line else line)
        yield
    finally:
        holder.stdin.write(b"\n")
        holder.stdin.close()
        holder.wait(timeout=120)
        holder.stdout.close()
        holder.stderr.close()


class InUse(gt.Scratch):
    """A lock file beside OUT: status 1, OUT as it was, nothing else left, and a
    message saying it is open and, where the lock tells, by whom on which host
    since when; --ignore-lock writes it all the same."""

    def setUp(self):
        super().setUp()
        need_convert()
        self.sheet = qvfile(self.path("S.QV"), [b'>A1:"new', b">B1:2"])

    def files(self):
        return sorted(os.listdir(self.dir))

    def contents(self, path):
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def refused(self, out, lock, says):
        before = self.contents(out)
        listed = self.files()
        code, err = convert(self.sheet, out)
        self.assertEqual(code, 1, err)
        self.assertIn("is open in a spreadsheet program", err)
        self.assertIn(os.path.basename(lock), err)
        self.assertIn("--ignore-lock", err)
        for text in says:
            self.assertIn(text, err)
        self.assertEqual(self.files(), listed)
        self.assertEqual(self.contents(out), before)

    def test_lock_files_of_both_kinds(self):
        cases = [
            ("S.xlsx", ".~lock.S.xlsx#", b",clerk,officepc,25.12.2026 23:56,file:///home/clerk/.config/x;",
             ["by clerk on officepc since 25.12.2026 23:56"]),
            ("S.ods", ".~lock.S.ods#", b"Carol Clerk,carol,pc2,01.01.2027 08:05,file:///x;",
             ["by Carol Clerk (carol) on pc2 since 01.01.2027 08:05"]),
            ("S.fods", ".~lock.S.fods#", b"damaged", []),
            ("S.xlsx", "~$S.xlsx", b"\x05Alice" + b" " * 49 + "Alice".encode("utf-16-le"), ["by Alice"]),
            ("S.ods", "~$S.ods", b"", []),
        ]
        for out, lock, text, says in cases:
            with self.subTest(lock=lock):
                out, lock = self.path(out), self.path(lock)
                if not os.path.exists(out):
                    self.assertEqual(convert(self.sheet, out)[0], 0)
                with open(lock, "wb") as f:
                    f.write(text)
                self.refused(out, lock, says)
                os.remove(lock)

    def test_a_stale_lock_with_ignore_lock(self):
        out = self.path("S.xlsx")
        with open(self.path(".~lock.S.xlsx#"), "wb") as f:
            f.write(b",clerk,gone,24.12.2026 17:00,file:///x;")
        self.assertEqual(convert(self.sheet, out)[0], 1)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(convert("--ignore-lock", self.sheet, out), (0, ""))
        self.assertTrue(zipfile.is_zipfile(out))
        self.assertEqual(self.files(), [".~lock.S.xlsx#", "S.QV", "S.xlsx"])

    def test_a_workbook_open_in_libreoffice(self):
        python = uno_python()
        if python is None:
            self.skipTest(NOUNO if SOFFICE or SANITIZED else NOSOFFICE)
        for ext in ("xlsx", "ods"):
            with self.subTest(ext=ext):
                out = self.path("S." + ext)
                self.assertEqual(convert(self.sheet, out)[0], 0)
                profile = self.path("lo-profile-" + ext)
                pipe = "glqvlock%d_%d_%s" % (os.getpid(), id(self), ext)
                with held_open(self, python, out, profile, pipe):
                    lock = self.path(".~lock.S.%s#" % ext)
                    self.assertTrue(os.path.exists(lock), "LibreOffice wrote no lock file: %s" % self.files())
                    fields = self.contents(lock).decode("utf-8").split(",")
                    host = fields[2] or socket.gethostname()
                    self.refused(out, lock, ["on " + host, "since " + fields[3]])
                self.assertFalse(os.path.exists(self.path(".~lock.S.%s#" % ext)))
                self.assertEqual(convert(self.sheet, out), (0, ""))
                shutil.rmtree(profile, ignore_errors=True)


class Backup(gt.Scratch):
    """The OUT a run writes afresh (--replace: the sheets differ) is kept as NAME.bak.EXT (a second name of the same
    file, or a copy where the file system has none), replacing an older one; at no
    moment is there no OUT, and whatever host call fails (or wherever the run is
    killed) OUT is the old document or the whole new one and a backup is there."""

    EXTS = ("ods", "fods", "xlsx")

    def setUp(self):
        super().setUp()
        need_convert()
        self.old = qvfile(self.path("OLD.QV"), [b'>A1:"OLDTEXT'])
        self.new = qvfile(self.path("NEW.QV"), [b'>A1:"NEWTEXT'])

    def contents(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def which(self, name):
        """"old" or "new" for a whole document of either sheet, else what is wrong."""
        data = self.contents(name)
        try:
            if name.endswith(".fods"):
                text = data
            else:
                with zipfile.ZipFile(self.path(name)) as z:
                    text = b"".join(z.read(n) for n in z.namelist())
        except Exception as e:  # a torn document
            return "%s: %s" % (type(e).__name__, e)
        kinds = [k for k in ("old", "new") if k.upper().encode() + b"TEXT" in text]
        return kinds[0] if len(kinds) == 1 else "neither: %r" % kinds

    def test_previous_document_kept(self):
        for ext in self.EXTS:
            with self.subTest(ext=ext):
                out, bak = "S." + ext, "S.bak." + ext
                self.assertEqual(convert(self.old, self.path(out)), (0, ""))
                self.assertFalse(os.path.exists(self.path(bak)))
                first = os.stat(self.path(out))
                old = self.contents(out)
                self.assertEqual(convert("--replace", self.new, self.path(out)), (0, ""))
                self.assertEqual(self.contents(bak), old)
                self.assertEqual(os.stat(self.path(bak)).st_ino, first.st_ino)  # the same file, not a copy
                self.assertEqual(self.which(out), "new")
                second = self.contents(out)
                self.assertEqual(convert("--replace", self.old, self.path(out)), (0, ""))
                self.assertEqual(self.contents(bak), second)
                self.assertEqual(self.which(out), "old")
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted(["OLD.QV", "NEW.QV"] + ["S." + e for e in self.EXTS] + ["S.bak." + e for e in self.EXTS]))

    def prepare(self, ext):
        """OUT from the old sheet and an older backup beside it."""
        for name in os.listdir(self.dir):
            if name.startswith("S.") or name.startswith(".S."):
                path = self.path(name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        self.assertEqual(convert(self.old, self.path("S." + ext)), (0, ""))
        with open(self.path("S.bak." + ext), "wb") as f:
            f.write(b"older backup")
        return self.contents("S." + ext)

    def faulty(self, ext, env):
        return convert("--replace", self.new, self.path("S." + ext), program=FAULTS, env=env, timeout=60)

    def test_without_hard_links_a_copy(self):
        gt.need(FAULTS)
        for ext in self.EXTS:
            with self.subTest(ext=ext):
                old = self.prepare(ext)
                self.assertEqual(self.faulty(ext, {"GLQV_FAULT": "link:*:1+"}), (0, ""))
                self.assertEqual(self.contents("S.bak." + ext), old)
                self.assertNotEqual(os.stat(self.path("S.bak." + ext)).st_ino, os.stat(self.path("S." + ext)).st_ino)
                self.assertEqual(self.which("S." + ext), "new")

    def check_after(self, ext, old, code, err, what, killed=False):
        out, bak = "S." + ext, "S.bak." + ext
        self.assertIn(self.which(out), ("old", "new"), what)
        self.assertTrue(os.path.exists(self.path(bak)), "%s: the backup is gone" % what)
        backup = self.contents(bak)
        self.assertIn(backup, (b"older backup", old), "%s: the backup is neither the older one nor the old OUT" % what)
        if self.which(out) == "new":
            self.assertEqual(backup, old, "%s: the old OUT was lost" % what)
        if killed:
            return
        self.assertIn(code, (0, 1), err)
        if code == 1:
            self.assertIn("glqv-convert: cannot ", err)
        else:
            self.assertEqual((err, self.which(out)), ("", "new"), what)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("S.") or n.startswith(".S.")),
                         [bak, out], what)

    def test_every_host_call_failing(self):
        gt.need(FAULTS)
        kinds = ("blockread", "blockwrite", "close", "create", "rename", "delete", "sync", "syncdir", "link")
        for ext in self.EXTS:
            report = self.path("report-" + ext)
            old = self.prepare(ext)
            self.assertEqual(self.faulty(ext, {"GLQV_FAULT": ",".join(k + ":*:999999" for k in kinds),
                                               "GLQV_FAULT_REPORT": report}), (0, ""))
            with open(report) as f:
                counts = {line.split()[0]: int(line.split()[2]) for line in f}
            self.assertGreater(counts["link"], 0)
            for kind in kinds:
                for k in range(1, counts[kind] + 1):
                    what = "%s %s:%d" % (ext, kind, k)
                    with self.subTest(what=what):
                        old = self.prepare(ext)
                        code, err = self.faulty(ext, {"GLQV_FAULT": "%s:*:%d" % (kind, k)})
                        self.check_after(ext, old, code, err, what)

    def test_killed_after_every_host_call(self):
        gt.need(FAULTS)
        for ext in self.EXTS:
            k = 1
            while True:
                old = self.prepare(ext)
                code, err = self.faulty(ext, {"GLQV_FAULT_KILL": str(k)})
                what = "%s killed at call %d" % (ext, k)
                if code != 137:
                    self.assertEqual((code, err), (0, ""), what)
                    break
                with self.subTest(what=what):
                    self.check_after(ext, old, code, err, what, killed=True)
                k += 1
            self.assertGreater(k, 5, ext)


def zipped(path, parts):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in parts:
            z.writestr(name, data)


LAUGHS = (b'<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">'
          b'<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;">]><workbook><definedNames><definedName name="GLQV_CONVERT">'
          b'&c;</definedName></definedNames></workbook>')
EXTERNAL = (b'<?xml version="1.0"?><!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><workbook>&x;</workbook>')


class Mark(gt.Scratch):
    """The converter marks what it makes and writes over an existing OUT only when
    it carries that mark, also after the spreadsheet programs saved it; any other
    OUT (another program's workbook, a damaged or encrypted one, one that is no
    workbook) is left as it was with status 1 and the reason, unless --replace."""

    def setUp(self):
        super().setUp()
        need_convert()
        self.sheet = qvfile(self.path("S.QV"), [b'>A1:"new', b">B1:2"])

    def contents(self, path):
        with open(path, "rb") as f:
            return f.read()

    def refused(self, path, says):
        before = self.contents(path)
        listed = sorted(os.listdir(self.dir))
        code, err = convert(self.sheet, path)
        self.assertEqual(code, 1, err)
        self.assertIn(says, err)
        self.assertIn("--replace", err)
        self.assertEqual((self.contents(path), sorted(os.listdir(self.dir))), (before, listed))
        self.assertEqual(convert("--replace", self.sheet, path), (0, ""))
        self.assertEqual(self.contents(os.path.splitext(path)[0] + ".bak" + os.path.splitext(path)[1]), before)

    def test_what_is_not_the_converters_is_left_alone(self):
        made = self.path("made.ods")
        self.assertEqual(convert(self.sheet, made), (0, ""))
        with zipfile.ZipFile(made) as z:
            ods = [(n, z.read(n)) for n in z.namelist()]
        content = dict(ods)["content.xml"].replace(b"GLQV_CONVERT", b"GLQV_CONVERX")
        manifest = dict(ods)["META-INF/manifest.xml"].replace(
            b"<manifest:file-entry", b"<manifest:file-entry><manifest:encryption-data/></manifest:file-entry>"
            b"<manifest:file-entry", 1)
        # (name, its bytes or its package's parts, what the refusal says)
        cases = [
            ("text.ods", b"old contents", "was not made by glqv-convert"),
            ("empty.xlsx", b"", "was not made by glqv-convert"),
            ("unmarked.ods", [(n, content if n == "content.xml" else d) for n, d in ods], "was not made by glqv-convert"),
            ("plain.fods", b'<?xml version="1.0"?><office:document xmlns:office="urn:x"/>', "was not made by glqv-convert"),
            ("torn.ods", self.contents(made)[:300], "cannot be read as a workbook"),
            ("nozip.xlsx", b"PK\x03\x04" + b"\0" * 200, "cannot be read as a workbook"),
            ("cfb.xlsx", b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 504, "encrypted workbook"),
            ("locked.ods", [(n, manifest if n == "META-INF/manifest.xml" else d) for n, d in ods], "encrypted document"),
            ("badxml.xlsx", [("xl/workbook.xml", b"<workbook><definedNames>")], "not well-formed XML"),
            ("laughs.xlsx", [("xl/workbook.xml", LAUGHS)], "document type declaration"),
            ("external.xlsx", [("xl/workbook.xml", EXTERNAL)], "document type declaration"),
        ]
        for name, data, says in cases:
            with self.subTest(name=name):
                path = self.path(name)
                if isinstance(data, bytes):
                    with open(path, "wb") as f:
                        f.write(data)
                else:
                    zipped(path, data)
                self.refused(path, says)

    def test_a_part_too_large_is_refused(self):
        path = self.path("big.xlsx")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("xl/workbook.xml", b"<workbook>" + b" " * (64 << 20) + b"</workbook>")
        self.refused(path, "larger than 64 MiB")

    def test_the_converters_own_after_other_programs_saved_it(self):
        made = {ext: self.path("S." + ext) for ext in ("xlsx", "ods", "fods")}
        for path in made.values():
            self.assertEqual(convert(self.sheet, path), (0, ""))
        saved = []  # (program, path)
        openpyxl = "/usr/bin/python3"
        if subprocess.run([openpyxl, "-c", "import openpyxl"], stderr=subprocess.DEVNULL).returncode == 0:
            out = self.path("openpyxl.xlsx")
            subprocess.run([openpyxl, "-c", "import openpyxl, sys; b = openpyxl.load_workbook(sys.argv[1]); "
                            "b.create_sheet('Mine')['A1'] = 'note'; b.save(sys.argv[2])", made["xlsx"], out],
                           check=True, timeout=120)
            saved.append(("openpyxl", out))
        ssconvert = shutil.which("ssconvert")
        if ssconvert and not SANITIZED:
            out = self.path("gnumeric.xlsx")
            shutil.copyfile(made["xlsx"], out)
            subprocess.run([ssconvert, out, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120,
                           env=dict(os.environ, HOME=self.dir), check=True)
            saved.append(("Gnumeric", out))
        if SOFFICE:
            for path in resave(self.dir, [made["xlsx"], made["fods"]]):  # as .ods
                saved.append(("LibreOffice's .ods from " + os.path.basename(path), path))
            out = self.path("lo-xlsx")
            proc = subprocess.run([SOFFICE, "-env:UserInstallation=file://" + self.path("profile"), "--headless",
                                   "--norestore", "--convert-to", "xlsx", "--outdir", out, made["ods"]],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                                  env=dict(os.environ, HOME=self.path("home"), LC_ALL="C.UTF-8"))
            self.assertTrue(os.path.exists(os.path.join(out, "S.xlsx")), proc.stderr.decode("utf-8", "replace"))
            saved.append(("LibreOffice's .xlsx from S.ods", os.path.join(out, "S.xlsx")))
        if not saved:
            self.skipTest("none of openpyxl, Gnumeric's ssconvert or LibreOffice is installed")
        # An .ods without the record of its cells becomes an .xlsx that cannot be
        # updated in place: recognised, and refused as one of an earlier converter.
        with zipfile.ZipFile(made["ods"]) as z:
            recorded = b"GLQV_CELLS" in z.read("content.xml")
        for program, path in saved:
            with self.subTest(program=program):
                if program == "LibreOffice's .xlsx from S.ods" and not recorded:
                    code, err = convert(self.sheet, path)
                    self.assertEqual(code, 1, err)
                    self.assertIn("earlier glqv-convert", err)
                    continue
                self.assertEqual(convert(self.sheet, path), (0, ""), program)
        missing = {"openpyxl", "Gnumeric", "LibreOffice"} - {p.split()[0].split("'")[0] for p, _ in saved}
        if missing:
            self.skipTest("not tried with %s: %s" % (", ".join(sorted(missing)), "left to the normal pass"
                                                     if SANITIZED else "not installed"))


OPENPYXL = "/usr/bin/python3"
HAS_OPENPYXL = os.path.exists(OPENPYXL) and subprocess.run(
    [OPENPYXL, "-c", "import openpyxl"], stderr=subprocess.DEVNULL).returncode == 0

# Prints a workbook's cells as openpyxl reads them: {sheet: {cell: [value, number format, fill colour]}}.
READ_CELLS = r"""
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
out = {}
for ws in book.worksheets:
    out[ws.title] = {c.coordinate: [c.value, c.number_format, c.fill.fgColor.rgb if c.fill.fill_type else None]
                     for row in ws.iter_rows() for c in row if c.value is not None or c.fill.fill_type}
print(json.dumps(out, default=str))
"""


def rawentries(path):
    """Each zip entry's stored (compressed) bytes, by name."""
    out = {}
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            start = at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30],
                                                                                               "little")
            out[info.filename] = data[start:start + info.compress_size]
    return out


def rezipped(path, change):
    """The package at path with change(name, bytes) -> bytes or None (left out) over its entries."""
    with zipfile.ZipFile(path) as z:
        parts = [(n, z.read(n)) for n in z.namelist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            data = change(name, data)
            if data is not None:
                z.writestr(name, data)


# A month of a small sheet: captions, two accounts with amounts and a total, and
# the month's own text in A5.
def month(path, amount, text, more=()):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return qvfile(path, [b'>A1:"Account', b'>B1:"Amount', b'>A2:"4000', b">B2:/F$" + amount, b'>A3:"5000',
                         b">B3:20", b">C3:@SUM(B2,B3)", b'>A5:"' + text] + list(more))


class Update(gt.Scratch):
    """A workbook the converter made is updated in place: its cells get the new
    month's contents, everything else stays as the user left it, and whatever
    the user changed among its cells stops the update, naming the cells, unless
    told to keep or overwrite them; rows moved, another sheet or a workbook it
    cannot read stop it too. Nothing is written when it stops."""

    def setUp(self):
        super().setUp()
        need_convert()
        self.jan = month(self.path("jan", "S.QV"), b"10.5", b"JANTEXT")
        self.feb = month(self.path("feb", "S.QV"), b"11.5", b"FEBTEXT", [b'>A4:"6000', b">B4:/F%0.25",
                                                                          b">D4:@SUM(B2,B4)"])
        self.out = self.path("S.xlsx")
        self.assertEqual(convert(self.jan, self.out), (0, ""))

    def contents(self, path):
        with open(path, "rb") as f:
            return f.read()

    def cells(self, path):
        if not HAS_OPENPYXL:
            self.skipTest("openpyxl is not installed for /usr/bin/python3 (Debian's python3-openpyxl)")
        proc = subprocess.run([OPENPYXL, "-c", READ_CELLS, path], stdout=subprocess.PIPE, check=True, timeout=120)
        return json.loads(proc.stdout)

    def edit(self, code):
        """Runs openpyxl code on `book` (the workbook) and saves it in place."""
        if not HAS_OPENPYXL:
            self.skipTest("openpyxl is not installed for /usr/bin/python3 (Debian's python3-openpyxl)")
        subprocess.run([OPENPYXL, "-c", "import sys, openpyxl\nfrom openpyxl.styles import PatternFill\n"
                        "book = openpyxl.load_workbook(sys.argv[1])\nsheet = book.worksheets[0]\n" + code +
                        "\nbook.save(sys.argv[1])", self.out], check=True, timeout=120)

    def refused(self, sheet, *says, options=()):
        before = self.contents(self.out)
        listed = sorted(os.listdir(self.dir))
        code, err = convert(*options, sheet, self.out)
        self.assertEqual(code, 1, err)
        for piece in says:
            self.assertIn(piece, err)
        self.assertEqual((self.contents(self.out), sorted(os.listdir(self.dir))), (before, listed))
        return err

    def fresh(self, sheet):
        """The cells of the sheet's workbook written afresh."""
        path = os.path.join(os.path.dirname(sheet), "fresh.xlsx")
        self.assertEqual(convert(sheet, path), (0, ""))
        return self.cells(path)

    def test_an_untouched_workbook_takes_the_new_month(self):
        before = self.contents(self.out)
        entries = rawentries(self.out)
        self.assertEqual(convert(self.feb, self.out), (0, ""))
        self.assertEqual(self.contents(self.path("S.bak.xlsx")), before)
        now = rawentries(self.out)
        patched = {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/styles.xml"}
        self.assertEqual(set(now), set(entries))
        for name in set(entries) - patched:
            self.assertEqual(now[name], entries[name], "%s is not copied as it stood" % name)
        self.assertEqual(self.cells(self.out), self.fresh(self.feb))
        with zipfile.ZipFile(self.out) as z:
            self.assertIn(b'fullCalcOnLoad="1"', z.read("xl/workbook.xml"))
        # Back to the first month: the new row's cells are emptied.
        self.assertEqual(convert(self.jan, self.out), (0, ""))
        self.assertEqual(self.cells(self.out), self.fresh(self.jan))

    def test_the_users_work_kept_and_the_cells_changed_by_hand_named(self):
        self.edit("sheet['E2'] = 'my note'\nsheet['B3'] = 99\n"
                  "sheet['A2'].fill = PatternFill('solid', fgColor='FFFF0000')\n"
                  "sheet.column_dimensions['E'].width = 30\nbook.create_sheet('Mine')['A1'] = 'mine'")
        err = self.refused(self.feb, "  B3 (account 5000): changed by hand", "--keep-edits", "--overwrite-edits")
        self.assertNotIn("E2", err)
        code, err = convert("--keep-edits", self.feb, self.out)
        self.assertEqual((code, err.splitlines()),
                         (0, ["glqv-convert: updated %s: 10 cells written, 1 kept as changed by hand" % self.out]))
        cells = self.cells(self.out)
        self.assertEqual(cells["Mine"], {"A1": ["mine", "General", None]})
        self.assertEqual(cells["S"]["E2"][0], "my note")
        self.assertEqual(cells["S"]["B3"][0], 99)
        self.assertEqual(cells["S"]["A2"][2], "FFFF0000")  # the user's colour on a converter's cell
        self.assertEqual((cells["S"]["B2"][0], cells["S"]["A5"][0], cells["S"]["B4"][:2]),
                         (11.5, "FEBTEXT", [0.25, "0.00%"]))
        # Kept, the edit is named again next time; overwritten, it is gone.
        self.refused(self.feb, "  B3 (account 5000): changed by hand")
        self.assertEqual(convert("--overwrite-edits", self.feb, self.out), (0, ""))
        cells = self.cells(self.out)
        self.assertEqual((cells["S"]["B3"][0], cells["S"]["E2"][0]), (20, "my note"))
        self.assertEqual(convert(self.feb, self.out), (0, ""))
        # A new column of the sheet where the user's note is.
        mar = month(self.path("mar", "S.QV"), b"12.5", b"MARTEXT", [b">E2:1"])
        self.refused(mar, "  E2 (account 4000): your own content")
        self.assertEqual(convert("--keep-edits", mar, self.out)[0], 0)
        self.assertEqual(self.cells(self.out)["S"]["E2"][0], "my note")

    def test_rows_moved_another_sheet_or_an_earlier_workbook_refused(self):
        def area(text):
            return lambda name, data: data.replace(b"'S'!$A$1:$C$5", text) if name == "xl/workbook.xml" else data
        other = month(self.path("other", "OTHER.QV"), b"1", b"OTHER")
        self.refused(other, "does not fit", "made from S", "--replace")
        saved = self.contents(self.out)
        cases = [  # (what, change to the package, what the refusal says)
            ("a row inserted", area(b"'S'!$A$1:$C$6"), "1 row inserted among them"),
            ("a column deleted", area(b"'S'!$A$1:$B$5"), "1 column deleted among them"),
            ("the cells moved down", area(b"'S'!$A$3:$C$7"), "moved down by 2 rows"),
            ("the sheet deleted", area(b"#REF!"), "is gone"),
            ("the record's box changed", lambda name, data: data.replace(b'"1;A=A1:C5/', b'"1;A=A1:C6/')
             if name == "xl/workbook.xml" else data, "1 row deleted among them"),
            ("the record damaged", lambda name, data: data.replace(b'"1;A=A1:C5/', b'"1;A=A1:C5/A9,')
             if name == "xl/workbook.xml" else data, "is damaged"),
        ]
        for what, change, says in cases:
            with self.subTest(what=what):
                with open(self.out, "wb") as f:
                    f.write(saved)
                rezipped(self.out, change)
                self.refused(self.feb, says, "inserted, deleted or moved", "--replace")
        with open(self.out, "wb") as f:
            f.write(saved)
        rezipped(self.out, lambda name, data: data.replace(b"GLQV_AREA", b"XLQV_AREA").replace(b"GLQV_CELLS", b"X")
                 if name == "xl/workbook.xml" else data)
        self.refused(self.feb, "earlier glqv-convert", "--replace")
        self.assertEqual(convert("--replace", self.feb, self.out), (0, ""))

    def test_rows_sorted_refused(self):
        self.edit("sheet['A2'], sheet['A3'] = '5000', '4000'\nsheet['B2'], sheet['B3'] = 20, 10.5")
        self.refused(self.feb, "row 2 appears to have been moved from row 3 to row 2", "--replace",
                     options=("--keep-edits",))

    def test_a_workbook_it_cannot_read_refused(self):
        saved = self.contents(self.out)
        sheetpart = "xl/worksheets/sheet1.xml"
        cases = [  # (what, change to the package, what the refusal says)
            ("the sheet's part missing", lambda name, data: None if name == sheetpart else data,
             "part xl/worksheets/sheet1.xml is missing"),
            ("the sheet's part not XML", lambda name, data: data[:200] if name == sheetpart else data,
             "not well-formed XML"),
            ("a document type in it", lambda name, data: data.replace(b"?>", b"?><!DOCTYPE w [<!ENTITY a 'x'>]>", 1)
             if name == sheetpart else data, "document type declaration"),
            ("its relationships gone", lambda name, data: None if name == "xl/_rels/workbook.xml.rels" else data,
             "xl/_rels/workbook.xml.rels is missing"),
        ]
        for what, change, says in cases:
            with self.subTest(what=what):
                with open(self.out, "wb") as f:
                    f.write(saved)
                rezipped(self.out, change)
                self.refused(self.feb, says, "cannot be read as a workbook", "--replace")
        self.assertEqual(convert("--replace", self.feb, self.out), (0, ""))

    def test_what_excel_writes(self):
        """Excel saves a run of like formulas as one shared formula, its text in
        the first cell only (here the user's own cell below shares it too), and
        keeps the order it recalculates cells in, which an update drops."""
        os.mkdir(self.path("shared"))
        sheet = qvfile(self.path("shared", "S.QV"), [b'>A1:"x', b">B2:1", b">B3:2", b">C2:@SUM(B2,B2)",
                                                     b">C3:@SUM(B3,B3)"])
        self.assertEqual(convert("--replace", sheet, self.out), (0, ""))

        def share(name, data):
            if name != "xl/worksheets/sheet1.xml":
                return data
            data = data.replace(b"<f>SUM(B2,B2)</f>", b'<f t="shared" ref="C2:C7" si="0">SUM(B2,B2)</f>')
            data = data.replace(b"<f>SUM(B3,B3)</f>", b'<f t="shared" si="0"/>')
            return data.replace(b"</sheetData>", b'<row r="7"><c r="C7"><f t="shared" si="0"/><v>0</v></c></row>'
                                b"</sheetData>")
        rezipped(self.out, share)
        with zipfile.ZipFile(self.out, "a") as z:
            z.writestr("xl/calcChain.xml", b'<?xml version="1.0"?><calcChain xmlns="http://schemas.openxmlformats.org/'
                       b'spreadsheetml/2006/main"><c r="C2" i="1"/><c r="C3"/></calcChain>')
        chain = (b'<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 b'calcChain" Target="calcChain.xml"/>')
        override = (b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-'
                    b'officedocument.spreadsheetml.calcChain+xml"/>')
        rezipped(self.out, lambda name, data: data.replace(b"</Relationships>", chain + b"</Relationships>")
                 if name == "xl/_rels/workbook.xml.rels" else data.replace(b"</Types>", override + b"</Types>")
                 if name == "[Content_Types].xml" else data)
        self.assertEqual(convert(sheet, self.out), (0, ""))
        with zipfile.ZipFile(self.out) as z:
            self.assertNotIn("xl/calcChain.xml", z.namelist())
            self.assertNotIn(b"calcChain", z.read("xl/_rels/workbook.xml.rels") + z.read("[Content_Types].xml"))
        cells = self.cells(self.out)["S"]
        self.assertEqual((cells["C2"][0], cells["C3"][0], cells["C7"][0]), ("=SUM(B2,B2)", "=SUM(B3,B3)", "=SUM(B7,B7)"))
        rezipped(self.out, lambda name, data: data.replace(b"<f>SUM(B3,B3)</f>", b'<f t="shared" si="0"/>')
                 if name == "xl/worksheets/sheet1.xml" else data)  # its first cell gone: an edit
        self.refused(sheet, "  C3: changed by hand")

    def test_a_budget_templates_summary(self):
        """The summary of a template is the converter's too: it takes the new month
        and a hand-changed cell of it is named with its sheet."""
        from test_convert import ACCOUNTS, template_lines
        feb = [(number, name, "999.99", budgets) for number, name, mtd, budgets in ACCOUNTS]
        sheets = {}
        for when, accounts in (("jan", ACCOUNTS), ("feb", feb)):
            os.mkdir(self.path("t" + when))
            sheets[when] = qvfile(self.path("t" + when, "BUDGET.QV"), template_lines(accounts))
        self.out = self.path("BUDGET.xlsx")
        self.assertEqual(convert(sheets["jan"], self.out), (0, ""))
        self.assertEqual(convert(sheets["feb"], self.out), (0, ""))
        cells = self.cells(self.out)
        self.assertEqual(cells, self.fresh(sheets["feb"]))
        self.assertEqual(sorted(cells), ["BUDGET", "Summary"])
        self.edit("book['Summary']['B4'] = 1")
        self.refused(sheets["jan"], "  Summary!B4 (January): changed by hand")

    def test_the_users_cell_where_the_sheet_grows_in_opendocument(self):
        """A cell of the user's own right of the converter's cells, where the
        sheet's new column comes, is named and kept in .ods and .fods too."""
        mar = month(self.path("mar", "S.QV"), b"12.5", b"MARTEXT", [b">E2:1"])
        note = (b'<text:p>10.5</text:p></table:table-cell><table:table-cell table:number-columns-repeated="2"/>'
                b'<table:table-cell office:value-type="string"><text:p>my note</text:p></table:table-cell>')
        for ext in ("ods", "fods"):
            with self.subTest(ext=ext):
                self.out = self.path("S." + ext)
                self.assertEqual(convert(self.jan, self.out), (0, ""))
                if ext == "fods":
                    with open(self.out, "rb") as f:
                        data = f.read()
                    self.assertIn(b"<text:p>10.5</text:p></table:table-cell>", data)
                    with open(self.out, "wb") as f:
                        f.write(data.replace(b"<text:p>10.5</text:p></table:table-cell>", note, 1))
                else:
                    rezipped(self.out, lambda name, data: data.replace(
                        b"<text:p>10.5</text:p></table:table-cell>", note, 1) if name == "content.xml" else data)
                self.refused(mar, "  E2 (account 4000): your own content")
                self.assertEqual(convert("--keep-edits", mar, self.out)[0], 0)
                if ext == "fods":
                    self.assertIn(b"my note", self.contents(self.out))
                else:
                    with zipfile.ZipFile(self.out) as z:
                        self.assertIn(b"my note", z.read("content.xml"))

    def test_both_edit_options_refused(self):
        code, err = convert("--keep-edits", "--overwrite-edits", self.feb, self.out)
        self.assertEqual(code, 2, err)
        self.assertIn("exclude each other", err)


    def test_an_amount_where_the_actual_was_not_available_shows_in_its_format(self):
        # C2 held @NA in January; February's extraction puts an amount there.
        jan = month(self.path("na", "S.QV"), b"10.5", b"JANTEXT", [b">C2:@NA"])
        feb = month(self.path("amount", "S.QV"), b"10.5", b"JANTEXT", [b">C2:/F$77.25"])
        os.remove(self.out)
        self.assertEqual(convert(jan, self.out), (0, ""))
        self.edit("for c in sheet[2]: c.fill = PatternFill('solid', fgColor='FFFFFF00')")
        self.assertEqual(convert(feb, self.out), (0, ""))
        row = self.cells(self.out)["S"]
        fresh = self.fresh(feb)["S"]
        self.assertEqual(row["C2"][:2], fresh["C2"][:2])  # the amount in the sheet's format
        self.assertIn("$", row["C2"][1])
        self.assertEqual(row["B2"][:2], fresh["B2"][:2])
        self.assertEqual((row["B2"][2], row["C2"][2]), ("FFFFFF00", "FFFFFF00"))  # the user's colour kept


class UpdateFaults(Backup):
    """The update's own countdown: whatever host call fails during an update (or
    wherever it is killed), OUT is the old workbook or the whole updated one, and
    the backup is there."""

    test_previous_document_kept = None  # the afresh write's own cases
    test_without_hard_links_a_copy = None

    def setUp(self):
        gt.Scratch.setUp(self)
        need_convert()
        self.old = month(self.path("jan", "S.QV"), b"10.5", b"OLDTEXT")
        self.new = month(self.path("feb", "S.QV"), b"11.5", b"NEWTEXT")

    def which(self, name):
        """"old" or "new" by the sheet's own part (an .xlsx's strings part keeps the old text)."""
        try:
            if name.endswith(".fods"):
                text = self.contents(name)
                ET.fromstring(text)
            else:
                with zipfile.ZipFile(self.path(name)) as z:
                    for entry in z.namelist():
                        z.read(entry)
                    text = z.read("xl/worksheets/sheet1.xml" if name.endswith(".xlsx") else "content.xml")
                    if name.endswith(".xlsx") and b"NEWTEXT" not in text:
                        text = z.read("xl/sharedStrings.xml")
        except Exception as e:  # a torn workbook
            return "%s: %s" % (type(e).__name__, e)
        kinds = [k for k in ("old", "new") if k.upper().encode() + b"TEXT" in text]
        return kinds[0] if len(kinds) == 1 else "neither: %r" % kinds

    def faulty(self, ext, env):
        return convert(self.new, self.path("S." + ext), program=FAULTS, env=env, timeout=60)


if __name__ == "__main__":
    gt.main()
