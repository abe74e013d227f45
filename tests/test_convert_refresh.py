"""glqv-convert and the workbooks people keep: a workbook open in a spreadsheet
program is left alone (the program's lock file beside it), and the workbook a run
replaces is kept as NAME.bak.EXT. The LibreOffice case opens the workbook in a
LibreOffice of its own through its scripting bridge and keeps it open; it skips
with its reason where LibreOffice or the bridge is absent."""
import os
import shutil
import socket
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402
from test_convert import SOFFICE, NOSOFFICE, SANITIZED, convert, need_convert, qvfile  # noqa: E402
from test_convert_values import NOUNO, uno_python  # noqa: E402

# Opens the workbook in LibreOffice and keeps it open until a line comes on the
# standard input; "open" on the standard output once it is.
HOLDER = r"""
import os, subprocess, sys, time
import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException

soffice, profile, pipe, path = sys.argv[1:5]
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
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, (hidden,))
    print("open", flush=True)
    sys.stdin.readline()
    doc.close(True)
    try:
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
                holder = subprocess.Popen([python, "-c", HOLDER, SOFFICE, profile, pipe, out],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    line = holder.stdout.readline()
                    self.assertEqual(line, b"open\n", holder.stderr.read().decode("utf-8", "replace")[-2000:]
                                     if not line else line)
                    lock = self.path(".~lock.S.%s#" % ext)
                    self.assertTrue(os.path.exists(lock), "LibreOffice wrote no lock file: %s" % self.files())
                    fields = self.contents(lock).decode("utf-8").split(",")
                    host = fields[2] or socket.gethostname()
                    self.refused(out, lock, ["on " + host, "since " + fields[3]])
                finally:
                    holder.stdin.write(b"\n")
                    holder.stdin.close()
                    holder.wait(timeout=120)
                    holder.stdout.close()
                    holder.stderr.close()
                self.assertFalse(os.path.exists(self.path(".~lock.S.%s#" % ext)))
                self.assertEqual(convert(self.sheet, out), (0, ""))
                shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    gt.main()
