"""glqv-ledger: build then dump gives the chart back in account order, the files
have the program's byte layout, and every refused input names its CSV line,
ends with status 1 and writes nothing."""
import csv
import io
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest  # noqa: E402
from glqvtest import CSV_HEADER, LEDGER, account  # noqa: E402


def tool(*args, timeout=60):
    proc = subprocess.run([LEDGER] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8", "replace")


def budgets(base):
    return tuple(base + k for k in range(12))


CHART = [
    account("4000.02", "Sales - Wholesale Cafés", (-15875.25, -46514.48, -144782.28, -1, -2, -3), budgets(100)),
    account("1000", "Cash, Operating", (18250.4, 1, 2, 3, 4, 5), (0,) * 12),
    account("1000.01", "Ünit ½ ░", (0.01, 0.5, 123456789012, -0.001, 1e-20, "1.5E40"), budgets(-7)),
    account("9999.99", "", (0,) * 6, budgets(1)),
    account("1.5", "  padded  ", (1,) * 6, budgets(2)),
]


class Builder(glqvtest.Scratch):

    def setUp(self):
        glqvtest.need(LEDGER)
        super().setUp()

    def chart(self, rows, name="chart.csv", header=CSV_HEADER, raw=None):
        path = self.path(name)
        if raw is not None:
            with open(path, "wb") as f:
                f.write(raw)
            return path
        with open(path, "w", newline="", encoding="utf-8") as f:
            w = csv.writer(f)
            w.writerow(header)
            for r in rows:
                w.writerow(r)
        return path

    def test_build_then_dump_gives_the_chart_back_sorted(self):
        for order in ([], ["--order", "input"]):
            out = self.path("gl")
            os.makedirs(out, exist_ok=True)
            status, _, err = tool("build", *order, self.chart(CHART), out)
            self.assertEqual((status, err), (0, ""))
            status, text, err = tool("dump", out)
            self.assertEqual((status, err), (0, ""))
            got = list(csv.reader(io.StringIO(text)))
            self.assertEqual(got[0], CSV_HEADER)
            want = sorted(CHART, key=lambda r: float(r[0]))
            self.assertEqual([r[1] for r in got[1:]], [r[1] for r in want])
            for g, w in zip(got[1:], want):
                self.assertEqual([float(x) for x in g[:1] + g[2:]], [float(x) for x in w[:1] + w[2:]], g)
            self.assertEqual(sorted(os.listdir(out)), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_the_files_have_the_program_layout(self):
        out = self.path("gl")
        os.makedirs(out)
        rows = [account("2000"), account("1000.05", "Caf\u00e9"), account("3000")]
        self.assertEqual(tool("build", self.chart(rows), out)[0], 0)
        acct = self.read("gl", "GLACCT.DAT")
        tree = self.read("gl", "GLATREE.DAT")
        rec = acct[384:768]
        self.assertTrue(rec.startswith(b'0,1000.05,"Caf\x82",0,0,0,0,0,0,' + b"0," * 12 + b"0,0,0,0,0,0,0 "))
        self.assertTrue(rec.endswith(b" \r\n"))
        self.assertEqual(len(acct), 3 * 384)  # a whole number of blocks: no padding
        records = [tree[k:k + 50] for k in range(0, 250, 50)]
        for r in records:
            self.assertEqual(len(r), 50)
            self.assertTrue(r.endswith(b"\r\n"))
        fields = [r.rstrip(b"\r\n ").decode() for r in records]
        # header: node count and 0; root: the middle key; nodes in insertion order
        self.assertEqual(fields[:2], ["3,0", "3"])
        self.assertEqual(fields[2:], ['0,"2000.00",1,0,4,5', '0,"1000.05",2,0,0,0', '0,"3000.00",3,0,0,0'])

    def test_an_empty_chart_is_an_empty_tree(self):
        out = self.path("gl")
        os.makedirs(out)
        self.assertEqual(tool("build", self.chart([]), out)[0], 0)
        self.assertEqual(self.read("gl", "GLATREE.DAT")[:100].rstrip(b"\x1a").split(b"\r\n")[:2],
                         [b"0,0" + b" " * 45, b"0" + b" " * 47])
        self.assertEqual(tool("dump", out)[1], ",".join(CSV_HEADER) + "\n")

    def test_refused_input_names_its_line_and_writes_nothing(self):
        good = account("1000", "Cash")
        cases = [
            ("malformed number", [good, account("1100", "x", (1, "1,5", 0, 0, 0, 0))],
             "line 3: malformed number \"1,5\" in column quartertodate"),
            ("text for a number", [good, account("1100", "x", budgets=(0,) * 11 + ("$5",))],
             "line 3: malformed number \"$5\" in column budget12"),
            ("thirteen digits", [account("1100", "x", (1234567890123, 0, 0, 0, 0, 0))],
             "line 2: number \"1234567890123\" has more than 12 significant digits in column monthtodate"),
            ("exponent too large", [account("1100", "x", ("1E70", 0, 0, 0, 0, 0))],
             "line 2: number \"1E70\" is out of range in column monthtodate"),
            ("account beyond 9999.99", [good, account("10000", "x")], "line 3: account 10000 is beyond 9999.99"),
            ("three decimals", [account("1000.055", "x")], "line 2: account 1000.055 has more than two decimals"),
            ("negative account", [account("-5", "x")], "line 2: account -5 is below 0"),
            ("account below 1", [good, account("0.50", "x")], "line 3: account 0.50 is below 1"),
            ("account 0", [account("0", "x")], "line 2: account 0 is below 1"),
            ("tab in the name", [account("1100", "a\tb")], "line 2: the name holds the control byte 0x09"),
            ("NUL in the name", [account("1100", "a\x00b")], "line 2: the name holds the control byte 0x00"),
            ("backspace in the name", [account("1100", "a\x08")], "line 2: the name holds the control byte 0x08"),
            ("DEL in the name", [account("1100", "\x7fb")], "line 2: the name holds the control byte 0x7F"),
            ("malformed account", [account("10a0", "x")], "line 2: malformed account number \"10a0\""),
            ("duplicate", [good, account("2000"), account("1000.00", "again")],
             "line 4: account 1000.00 repeats the account of line 2"),
            ("double quote", [account("1000", 'say "hi"')], "line 2: the name holds a double quote"),
            ("line feed", [good, account("1100", "two\nlines"), account("1200")],
             "line 3: the name holds a line feed"),
            ("carriage return", [account("1100", "a\rb")], "line 2: the name holds a CR"),
            ("end byte", [account("1100", "a\x1ab")], "line 2: the name holds the byte 0x1A"),
            ("missing from code page 437", [account("1100", "Euro \u20ac")],
             "line 2: the name holds U+20AC, which code page 437 lacks"),
            ("too long for the record", [account("1100", "n" * 400)],
             "line 2: the name does not fit the 384-byte record"),
            ("short row", [good, account("1100")[:19]], "line 3: 19 fields, 20 expected"),
        ]
        for what, rows, message in cases:
            with self.subTest(what):
                out = self.path("out-" + what.replace(" ", "-"))
                os.makedirs(out)
                status, text, err = tool("build", self.chart(rows), out)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(out), [])

    def test_refused_files(self):
        out = self.path("out")
        os.makedirs(out)
        raw = [
            ("bad header", b"account,name\n1000,x\n", "line 1: the header row is not account,name,"),
            ("invalid UTF-8", (",".join(CSV_HEADER) + "\n1000,\xff" + ",0" * 18 + "\n").encode("latin-1"),
             "line 2: the name is not valid UTF-8"),
            ("open quote", (",".join(CSV_HEADER) + '\n1000,"never closed' + ",0" * 18 + "\n").encode(),
             "line 2: a quoted field is not closed"),
            ("text after a closing quote", (",".join(CSV_HEADER) + '\n1000,"Cash"xyz' + ",0" * 18 + "\n").encode(),
             "line 2: text after the closing quote of a field"),
            ("text after a quoted amount", (",".join(CSV_HEADER) + '\n1000,Cash,"5" ' + ",0" * 17 + "\n").encode(),
             "line 2: text after the closing quote of a field"),
        ]
        for what, data, message in raw:
            with self.subTest(what):
                status, _, err = tool("build", self.chart(None, raw=data), out)
                self.assertEqual(status, 1)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(out), [])

    def test_more_than_21845_accounts(self):
        out = self.path("out")
        os.makedirs(out)
        lines = [",".join(CSV_HEADER)]
        lines += ["%d.%02d,n" % (k // 100, k % 100) + ",0" * 18 for k in range(100, 100 + 21846)]
        status, _, err = tool("build", self.chart(None, raw=("\n".join(lines) + "\n").encode()), out)
        self.assertEqual(status, 1)
        self.assertIn("line 21847: more than 21845 accounts", err)
        self.assertEqual(os.listdir(out), [])

    @unittest.skipIf(os.environ.get("GLQV_SANITIZED") == "1",
                     "a memory limit (ulimit -v) cannot hold the sanitizer's runtime, which reserves "
                     "far more address space than the program uses")
    @unittest.skipUnless(hasattr(os, "fork"), "a memory limit needs a POSIX host")
    def test_memory_stays_bounded_by_what_may_be_written(self):
        """A million rows, and one row of ten million bytes, under a 200 MB address
        space: each is refused as it is read."""
        import resource

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))

        row = ",n" + ",0" * 18 + "\n"
        cases = [
            ("a million rows", "".join("%d.%02d" % (k // 100, k % 100) + row for k in range(100, 100 + 10 ** 6)),
             "line 21847: more than 21845 accounts"),
            ("a ten-million-byte row", "1000,\"" + "x" * 10 ** 7 + "\"" + ",0" * 18 + "\n",
             "line 2: a row longer than 4096 bytes"),
        ]
        for what, body, message in cases:
            with self.subTest(what):
                out = self.path("out-" + what.replace(" ", "-"))
                os.makedirs(out)
                path = self.chart(None, raw=(",".join(CSV_HEADER) + "\n" + body).encode())
                proc = subprocess.run([LEDGER, "build", path, out], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=120, preexec_fn=limited)
                err = proc.stderr.decode("utf-8", "replace")
                self.assertEqual(proc.returncode, 1, err[-500:])
                self.assertIn(message, err)
                self.assertEqual(os.listdir(out), [])

    def test_a_refused_build_keeps_the_old_files(self):
        out = self.path("gl")
        os.makedirs(out)
        self.assertEqual(tool("build", self.chart([account("1000", "Old")]), out)[0], 0)
        before = (self.read("gl", "GLACCT.DAT"), self.read("gl", "GLATREE.DAT"))
        self.assertEqual(tool("build", self.chart([account("1000", 'bad"')]), out)[0], 1)
        self.assertEqual((self.read("gl", "GLACCT.DAT"), self.read("gl", "GLATREE.DAT")), before)
        self.assertEqual(sorted(os.listdir(out)), ["GLACCT.DAT", "GLATREE.DAT"])
        self.assertEqual(tool("build", self.chart([account("2000", "New")]), out)[0], 0)
        # The old pair is kept as .BAK files only until both new files have their names.
        self.assertEqual(sorted(os.listdir(out)), ["GLACCT.DAT", "GLATREE.DAT"])
        self.assertIn("2000,New,", tool("dump", out)[1])

    @unittest.skipIf(os.name != "posix", "symbolic and hard links of POSIX")
    def test_no_link_is_followed_at_the_work_files(self):
        """A link planted at a work file's name is refused with a message naming the
        file and the link; the link, its target and the old files stay as they were.
        A leftover work file of its own is simply replaced."""
        for name in ("GLACCT.$$$", "GLATREE.$$$"):
            for kind in ("symbolic", "dangling", "hard"):
                with self.subTest(name=name, kind=kind):
                    out = self.path("gl-%s-%s" % (name[:-4], kind))
                    os.makedirs(out)
                    self.assertEqual(tool("build", self.chart([account("1000", "Old")]), out)[0], 0)
                    before = {f: self.read(out, f) for f in ("GLACCT.DAT", "GLATREE.DAT")}
                    target = self.path("victim-%s-%s" % (name[:-4], kind))
                    link = os.path.join(out, name)
                    if kind != "dangling":
                        with open(target, "wb") as f:
                            f.write(b"precious\n")
                    if kind == "hard":
                        os.link(target, link)
                    else:
                        os.symlink(target, link)
                    status, _, err = tool("build", self.chart([account("2000", "New")]), out)
                    self.assertEqual(status, 1, err)
                    self.assertIn(name + " in " + out, err)
                    if kind == "hard":
                        self.assertIn("is a second name of another file", err)
                    else:
                        self.assertIn("is a symbolic link to " + target + ", which is not followed", err)
                        self.assertEqual(os.readlink(link), target)
                    if kind == "dangling":
                        self.assertFalse(os.path.lexists(target))
                    else:
                        self.assertEqual(self.read(target), b"precious\n")
                    self.assertEqual({f: self.read(out, f) for f in before}, before)
                    self.assertEqual(sorted(os.listdir(out)), sorted(["GLACCT.DAT", "GLATREE.DAT", name]))
        out = self.path("leftover")
        os.makedirs(out)
        for name in ("GLACCT.$$$", "GLATREE.$$$"):
            with open(os.path.join(out, name), "wb") as f:
                f.write(b"left by a killed build")
        self.assertEqual(tool("build", self.chart([account("2000", "New")]), out),
                         (0, "", "glqv-ledger: the work files of an interrupted build in %s were removed\n" % out))
        self.assertEqual(sorted(os.listdir(out)), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_a_wrong_command_line_shows_the_usage(self):
        for args in ([], ["build"], ["build", "a.csv"], ["build", "--order", "x", "a.csv", "d"],
                     ["dump"], ["dump", "a", "b"], ["frobnicate", "x"]):
            with self.subTest(args=args):
                status, _, err = tool(*args)
                self.assertEqual(status, 2)
                self.assertIn("usage: glqv-ledger build [--order input] ACCOUNTS.csv DIR", err)

    def test_missing_input_and_directories(self):
        out = self.path("out")
        os.makedirs(out)
        # A chart that cannot be read is named once, with the system's reason, and
        # is never taken for an empty one.
        for what, csvpath, message in (
                ("missing", self.path("none.csv"), "none.csv cannot be read: No such file or directory\n"),
                ("a directory", self.dir, self.dir + " cannot be read: Is a directory\n")):
            with self.subTest(what):
                status, _, err = tool("build", csvpath, out)
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith("glqv-ledger: ") and err.endswith(message), err)
                self.assertEqual(os.listdir(out), [])
        self.assertEqual(tool("build", self.chart([account("1")]), self.path("no-dir"))[0], 1)
        status, _, err = tool("dump", out)
        self.assertEqual(status, 1)
        self.assertIn("no GLACCT.DAT", err)

    def test_a_dump_that_cannot_be_written_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        gl = self.path("gl")
        os.makedirs(gl)
        self.assertEqual(tool("build", self.chart(CHART), gl)[0], 0)
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([LEDGER, "dump", gl], stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(), "glqv-ledger: cannot write the dump of %s: disk full\n" % gl)

    def test_a_damaged_account_file_is_not_dumped_in_part(self):
        gl = self.path("gl")
        os.makedirs(gl)
        self.assertEqual(tool("build", self.chart(CHART), gl)[0], 0)
        with open(os.path.join(gl, "GLACCT.DAT"), "r+b") as f:
            f.seek(2 * 384 + 1)  # record 3: an end-of-data byte inside it
            f.write(b"\x1a")
        status, text, err = tool("dump", gl)
        self.assertEqual((status, text), (1, ""))
        self.assertIn("record 3 of GLACCT.DAT in %s cannot be read" % gl, err)

    def test_the_sample_ledger_is_built_from_its_csv(self):
        sample = os.path.join(glqvtest.EXAMPLES, "ledger.csv")
        out = self.path("gl")
        os.makedirs(out)
        self.assertEqual(tool("build", sample, out)[0], 0)
        for name in ("GLACCT.DAT", "GLATREE.DAT"):
            with open(os.path.join(glqvtest.EXAMPLES, name), "rb") as f:
                self.assertEqual(self.read("gl", name), f.read(), name)


if __name__ == "__main__":
    glqvtest.main()
