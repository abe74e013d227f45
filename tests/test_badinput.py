"""Bad input, bounded: damaged ledgers behind a scripted job, and random bytes as the
whole scripted input. Every run gets its own scratch directory mapped as every drive
it may touch (C: the scratch, D: its ledger folder); afterwards nothing outside the
scratch has changed, the ledger is as it was, and nothing but a spreadsheet's .QV
and .BAK is left (however the run ended, its .$$$ and TREESTAK.TMP are gone). The
program always ends within 10 s with status 0, 1 or 2, and (in a sanitized build)
with no sanitizer report.

The committed corpus (tests/corpus/) runs first, then seeded random cases; the seed is
printed (GLQV_SEED repeats it, GLQV_FUZZ_RUNS sets the number of random runs of each
kind). A failing case is kept under $GLQV_BUILD/badinput-failures/.
`python3 tests/test_badinput.py --write-corpus` writes the hand-made corpus again."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest as gt  # noqa: E402

SANITIZED = os.environ.get("GLQV_SANITIZED") == "1"
BOUND = 10
RUNS = int(os.environ.get("GLQV_FUZZ_RUNS") or (120 if SANITIZED else 400))
CORPUS = os.path.join(gt.SOURCE, "tests", "corpus")
NAME = "BUDGET"
LEDGER_FILES = ("GLACCT.DAT", "GLATREE.DAT")
ACCT_LEN, TREE_LEN = 384, 50
OUTPUT_NAME = re.compile(r"^[A-Z0-9]{1,8}\.(QV|BAK)$")

START = ["Y", "D:\\"]
JOBS = {
    "f1": ["1", NAME, "", "N", "1", "9999", "N", "0"],
    "f1dept": ["1", NAME, "", "Y", ".01", "1000", "5000", "Y", "N", "2000", "9999", "N", "0"],
    "f2": ["2", NAME, "", "N", "Y", "1", "B", "8", "D", "1", "3", "2", "C", "0", "0"],
    "f2dept": ["2", NAME, "C:\\", "Y", ".02", "Y", "4", "BK", "0", "0"],
    "f3": ["3", NAME, "", "Y", "Damaged", "4", "Y", "Y", "N", "1", "9999", "N", "0"],
}


# ----------------------------------------------------------------------------------
# The ledger byte format, written here on its own so the corpus needs no other tool.

def record(text, length):
    """One fixed-length record: the items, blanks, CR LF."""
    body = text.encode("latin-1")[: length - 2]
    return body + b" " * (length - 2 - len(body)) + b"\r\n"


def blocks(data):
    """Pads to whole 128-byte blocks with 0x1A, as the record layer leaves a file."""
    return data + b"\x1a" * (-len(data) % 128)


def make_ledger(accounts, order="balanced"):
    """GLACCT.DAT and GLATREE.DAT bytes for (account text, name) pairs."""
    acct = b"".join(
        record('0,%s,"%s",%d,%d,%d,0,0,0,%s,0,0,0,0,0,0,0' % (
            a, n, i * 10, i * 20, i * 30, ",".join(str(i + m) for m in range(12))), ACCT_LEN)
        for i, (a, n) in enumerate(accounts))
    keys = ["%07.2f" % float(a) for a, _ in accounts]
    nodes = {}  # node number -> [key, acctrec, left, right]
    root = 0

    def insert(k, rec):
        nonlocal root
        num = len(nodes) + 3
        nodes[num] = [k, rec, 0, 0]
        if not root:
            root = num
            return
        n = root
        while True:
            side = 2 if k < nodes[n][0] else 3
            if not nodes[n][side]:
                nodes[n][side] = num
                return
            n = nodes[n][side]

    idx = list(range(len(keys)))
    if order == "balanced":
        idx.sort(key=lambda i: keys[i])
        seq = []

        def mid(lo, hi):
            if lo < hi:
                m = (lo + hi) // 2
                seq.append(idx[m])
                mid(lo, m)
                mid(m + 1, hi)
        mid(0, len(idx))
        idx = seq
    for i in idx:
        insert(keys[i], i + 1)
    tree = record("%d,0" % len(nodes), TREE_LEN) + record(str(root), TREE_LEN)
    for num in sorted(nodes):
        k, rec, left, right = nodes[num]
        tree += record('0,"%s",%d,0,%d,%d' % (k, rec, left, right), TREE_LEN)
    return blocks(acct), blocks(tree)


def split_records(data, length):
    return [bytearray(data[i:i + length]) for i in range(0, len(data), length)]


def fields_of(rec):
    """The comma-separated fields of a record's text (quotes respected) and its tail."""
    end = rec.find(b"\r")
    text = bytes(rec if end < 0 else rec[:end]).rstrip(b" ")
    out, cur, quoted = [], b"", False
    for ch in text:
        c = bytes([ch])
        if c == b'"':
            quoted = not quoted
        if c == b"," and not quoted:
            out.append(cur)
            cur = b""
        else:
            cur += c
    out.append(cur)
    return out


def rebuild(fields, length):
    body = b",".join(fields)
    if len(body) > length - 2:
        return body[:length]
    return body + b" " * (length - 2 - len(body)) + b"\r\n"


def write_corpus(directory=CORPUS):
    """The hand-made corpus: damaged ledgers of a few accounts and odd scripted inputs."""
    accounts = [("1000", "Cash"), ("1010", "Bank"), ("1020.05", "Petty cash"),
                ("2000", "Payables"), ("4000.01", "Sales east"), ("4000.02", "Sales west"),
                ("5000", "Rent")]
    acct, tree = make_ledger(accounts)
    cases = {}

    def tree_with(fn):
        recs = split_records(tree, TREE_LEN)
        fn(recs)
        return bytes(b"".join(recs))

    def set_field(recs, n, f, value):
        fl = fields_of(recs[n - 1])
        while len(fl) <= f:
            fl.append(b"")
        fl[f] = value.encode()
        recs[n - 1] = bytearray(rebuild(fl, TREE_LEN))

    root = int(fields_of(split_records(tree, TREE_LEN)[1])[0])
    cases["selfloop"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 4, str(root)))}
    cases["cycle"] = {"GLATREE.DAT": tree_with(
        lambda r: [set_field(r, n, 4, str(root)) for n in range(3, len(accounts) + 3)
                   if fields_of(r[n - 1])[4] == b"0"][:1])}
    cases["rightcycle"] = {"GLATREE.DAT": tree_with(
        lambda r: [set_field(r, n, 5, str(root)) for n in range(3, len(accounts) + 3)])}
    cases["rootpastend"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, 2, 0, "999"))}
    cases["rootnegative"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, 2, 0, "-5"))}
    cases["rootone"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, 2, 0, "1"))}
    cases["linkstwo"] = {"GLATREE.DAT": tree_with(lambda r: (set_field(r, root, 4, "2"), set_field(r, root, 5, "1")))}
    cases["linkhuge"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 4, "32767"))}
    cases["linkoverflow"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 5, "99999999999999"))}
    cases["acctrecpastend"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 2, "500"))}
    cases["acctrecunaddressable"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 2, "32767"))}
    cases["acctrecnegative"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 2, "-32768"))}
    cases["acctreczero"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 2, "0"))}
    cases["keygarbage"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 1, '"ZZZZ.ZZ'))}
    cases["keyunquoted"] = {"GLATREE.DAT": tree_with(lambda r: set_field(r, root, 1, "1000.00 x"))}
    cases["shortnode"] = {"GLATREE.DAT": tree_with(lambda r: r.__setitem__(root - 1, bytearray(record('0,"1000.00",1', TREE_LEN))))}
    cases["noheader"] = {"GLATREE.DAT": tree[2 * TREE_LEN:]}
    cases["treeempty"] = {"GLATREE.DAT": b""}
    cases["acctempty"] = {"GLACCT.DAT": b""}
    cases["bothempty"] = {"GLACCT.DAT": b"", "GLATREE.DAT": b""}
    cases["treetruncated"] = {"GLATREE.DAT": tree[:TREE_LEN * 4 + 17]}
    cases["accttruncated"] = {"GLACCT.DAT": acct[:ACCT_LEN * 2 + 100]}
    cases["ctrlzinkey"] = {"GLATREE.DAT": tree_with(lambda r: r[root - 1].__setitem__(4, 0x1A))}
    cases["ctrlzatstart"] = {"GLATREE.DAT": tree_with(lambda r: r[root - 1].__setitem__(0, 0x1A))}
    cases["ctrlzinname"] = {"GLACCT.DAT": acct[:8] + b"\x1a" + acct[9:]}
    cases["acctshort"] = {"GLACCT.DAT": blocks(b"".join(record("0,1000,\"Cash\",1,2", ACCT_LEN) for _ in accounts))}
    cases["acctnolf"] = {"GLACCT.DAT": acct.replace(b"\r\n", b"  ", 2)}
    cases["treenolf"] = {"GLATREE.DAT": tree.replace(b"\r\n", b"  ")}
    cases["numbersgarbage"] = {"GLACCT.DAT": blocks(b"".join(record(
        '0,1e99999,"%s",-,.,1.2.3,99999999999999999999999,%s,%s' % (n, "9" * 60, ",".join(["-0.00000000000001"] * 18)),
        ACCT_LEN) for _, n in accounts))}
    cases["acctbiginteger"] = {"GLACCT.DAT": blocks(b"".join(record(
        '99999,%s,"%s",0,0,0,0,0,0,%s,40000,-40000,0,0,0,0,0' % (a, n, ",".join(["1"] * 12)), ACCT_LEN)
        for a, n in accounts))}
    cases["randombytes"] = {"GLATREE.DAT": bytes(random.Random(7).randrange(256) for _ in range(700)),
                            "GLACCT.DAT": bytes(random.Random(8).randrange(256) for _ in range(1500))}
    deep = [("%d" % (1000 + i), "Deep %d" % i) for i in range(300, 0, -1)]
    dacct, dtree = make_ledger(deep, order="input")
    cases["deepleft"] = {"GLACCT.DAT": dacct, "GLATREE.DAT": dtree}
    os.makedirs(os.path.join(directory, "ledger"), exist_ok=True)
    os.makedirs(os.path.join(directory, "input"), exist_ok=True)
    for name, files in cases.items():
        d = os.path.join(directory, "ledger", name)
        os.makedirs(d, exist_ok=True)
        files = dict({"GLACCT.DAT": acct, "GLATREE.DAT": tree}, **files)
        for f, data in files.items():
            with open(os.path.join(d, f), "wb") as h:
                h.write(data)
    inputs = {
        "empty": b"",
        "onlyescape": b"\x1b\n",
        "ctrlc_in_line": b"Y\nD:\\\x03\n",
        "escape_in_line": b"Y\nD:\\\x1bD:\\\n1\nBUD\x1bGET\n\nN\n1\n9999\nN\n0\n",
        "nolf": b"Y\nD:\\\n1\nBUDGET\n\nN\n1000\n1999\nN\n0",
        "crlf": b"Y\r\nD:\\\r\n3\r\nBUDGET\r\n\r\nN\r\n1\r\nY\r\nY\r\nN\r\n1\r\n9999\r\nN\r\n0\r\n",
        "longlines": b"Y\n" + b"D" * 400 + b"\n" + b"\\" * 300 + b"\nD:\\\n1\n" + b"A" * 1000 + b"\n",
        "badnames": b"Y\nD:\\\n1\nMY SHEET\nABCDEFGHI\n..\\X\nCON\nNUL\nOK\n\nN\n1\n9999\nN\n0\n",
        "baddirs": b"Y\nQ:\\X\nA:\nP:\\\nC:\\..\\..\\..\nD:..\nD:\\\n1\nOUT\nC:\\..\\..\\ETC\nD:\\..\n\nN\n1\n9999\nN\n0\n",
        "floppy": b"N\nD\nD:\\\n\n1\nOUT\nC\n\n\nN\n1\n9999\nN\n0\n",
        "controlbytes": b"Y\n\x00\x1a\tD:\\\x00\n1\n\x00\nBU\x1aDGET\n\nN\n1\n9999\nN\n0\n",
        "numbers": b"Y\nD:\\\n1\nNUM\n\nN\n12345\n12a\n 100\n00\n0100\n99999\n0000\n9999\n0\n",
        "extract_missing": b"Y\nD:\\\n2\nNOSUCH\n\nY\nNOSUCH\n\nN\n",
        "extract_columns": b"Y\nD:\\\n2\nBUDGET\n\nY\n.5\nY\n0\n13\n9\n1\nBK\n1\nBL\n1\nZZ\n1\nA\n0\n0\n",
        "template_title": b"Y\nD:\\\n3\nT\n\nY\n" + b"T" * 200 + b"\n13\n0\n12\nN\n5\nY\nY\nY\n.99\n1\n9999\nY\n0\n0\n",
        "menu_digits": b"Y\nD:\\\n9\n4\nx\n\x1a\n5\n0\n",
        "high_bytes": b"Y\nD:\\\n1\n\xe9\xff\x80\n\n\xa0\n\n",
    }
    for name, data in inputs.items():
        with open(os.path.join(directory, "input", name + ".txt"), "wb") as h:
            h.write(data)


# ----------------------------------------------------------------------------------
# Mutations

INTS = ["0", "1", "2", "-1", "-32768", "32767", "32768", "65535", "65536", "70000",
        "21846", "167773", "99999999", "1e9", "", " ", "-", "3"]


def mutate_ledger(rng, acct, tree):
    """One to three damages to a copy of the ledger."""
    files = {"GLACCT.DAT": bytearray(acct), "GLATREE.DAT": bytearray(tree)}
    notes = []
    for _ in range(rng.randint(1, 3)):
        which = rng.choice(LEDGER_FILES)
        data = files[which]
        length = ACCT_LEN if which == "GLACCT.DAT" else TREE_LEN
        recs = split_records(bytes(data), length)
        kind = rng.choice(["truncate", "shortrecord", "dropfield", "link", "link", "link",
                           "cycle", "cycle", "ctrlz", "flip", "garbage", "randrecord",
                           "nolf", "empty", "random", "dup"])
        notes.append("%s:%s" % (which, kind))
        if kind == "truncate" and data:
            data = data[:rng.randrange(len(data))]
        elif kind in ("shortrecord", "dropfield", "garbage") and recs:
            i = rng.randrange(len(recs))
            fl = fields_of(recs[i])
            if kind == "shortrecord":
                fl = fl[:rng.randrange(len(fl) + 1)]
            elif kind == "dropfield" and fl:
                del fl[rng.randrange(len(fl))]
            elif fl:
                fl[rng.randrange(len(fl))] = rng.choice(
                    [b'"', b'"abc', b"\x1a", b"1.2.3", b"9" * rng.randint(15, 80), b"-.", b"  ",
                     b'"' + b"x" * rng.randint(40, 400) + b'"', b"1e5", b"+5", b"0x10"])
            recs[i] = bytearray(rebuild(fl, length))
            data = bytearray(b"".join(recs))
        elif kind == "link" and which == "GLATREE.DAT" and len(recs) > 2:
            i = rng.choice([1] + list(range(2, len(recs))))
            fl = fields_of(recs[i])
            f = 0 if i == 1 else rng.choice([2, 4, 5, 4, 5])
            while len(fl) <= f:
                fl.append(b"0")
            fl[f] = rng.choice(INTS + [str(len(recs) + rng.randint(0, 3))]).encode()
            recs[i] = bytearray(rebuild(fl, length))
            data = bytearray(b"".join(recs))
        elif kind == "cycle" and which == "GLATREE.DAT" and len(recs) > 3:
            i = rng.randrange(2, len(recs))
            fl = fields_of(recs[i])
            while len(fl) <= 5:
                fl.append(b"0")
            fl[rng.choice([4, 5])] = str(rng.randrange(3, min(len(recs), i + 2) + 1)).encode()
            recs[i] = bytearray(rebuild(fl, length))
            data = bytearray(b"".join(recs))
        elif kind == "ctrlz" and data:
            for _ in range(rng.randint(1, 3)):
                data[rng.randrange(len(data))] = 0x1A
        elif kind == "flip" and data:
            for _ in range(rng.randint(1, 8)):
                data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == "randrecord" and recs:
            recs[rng.randrange(len(recs))] = bytearray(rng.randrange(256) for _ in range(length))
            data = bytearray(b"".join(recs))
        elif kind == "nolf" and b"\r\n" in data:
            pos = [m.start() for m in re.finditer(b"\r\n", bytes(data))]
            p = rng.choice(pos)
            data[p:p + 2] = rng.choice([b"  ", b",,", b"\r\r", b"\n\n"])
        elif kind == "empty":
            data = bytearray()
        elif kind == "random":
            data = bytearray(rng.randrange(256) for _ in range(rng.randrange(2000)))
        elif kind == "dup" and recs:
            i = rng.randrange(len(recs))
            recs.insert(i, recs[i])
            data = bytearray(b"".join(recs))
        files[which] = data
    return {k: bytes(v) for k, v in files.items()}, notes


VOCAB = ["Y", "N", "y", "n", "0", "1", "2", "3", "4", "9", "", "", "", "D:\\", "D:\\", "C:\\",
         "D:", "A:", "B:\\", "Q:\\X", "P:\\", "C:\\GL", "..", "\\", "C:\\..\\..", NAME, "OTHER",
         "X" * 300, "1000", "9999", "1", "0000", "99999", ".05", ".5", "0.5", ".99", "1.5",
         "E", "B", "BK", "BL", "ZZ", "A", "12", "13", "\x1b", "\x03", "\x1a", "\x00", "\t",
         "\x7f", "\x08\x08", "\xe9", "Budget 2024"]


def random_input(rng):
    """Random bytes, random answer lines, or a damaged valid script."""
    kind = rng.choice(["bytes", "lines", "lines", "script", "script"])
    if kind == "bytes":
        return bytes(rng.randrange(256) for _ in range(rng.randrange(3000))), kind
    if kind == "lines":
        lines = []
        for _ in range(rng.randrange(120)):
            if rng.random() < 0.15:
                lines.append("".join(chr(rng.randrange(256)) for _ in range(rng.randrange(20))))
            else:
                lines.append(rng.choice(VOCAB))
        ends = rng.choice(["\n", "\r\n", "\r"])
        return ends.join(lines).encode("latin-1") + (b"\n" if rng.random() < 0.8 else b""), kind
    lines = START + rng.choice(list(JOBS.values()))
    lines = list(lines)
    for _ in range(rng.randint(1, 4)):
        op = rng.choice(["del", "ins", "rep", "dup", "swap"])
        i = rng.randrange(len(lines) + 1)
        if op == "ins" or not lines:
            lines.insert(i, rng.choice(VOCAB))
        elif i < len(lines):
            if op == "del":
                del lines[i]
            elif op == "rep":
                lines[i] = rng.choice(VOCAB)
            elif op == "dup":
                lines.insert(i, lines[i])
            elif op == "swap" and i + 1 < len(lines):
                lines[i], lines[i + 1] = lines[i + 1], lines[i]
    return "".join(x + "\n" for x in lines).encode("latin-1"), kind


# ----------------------------------------------------------------------------------

def tree_of(root):
    """Every directory and file under root (relative paths) with file bytes."""
    dirs, files = set(), {}
    for base, ds, fs in os.walk(root):
        rel = os.path.relpath(base, root)
        dirs.add(rel)
        for f in fs:
            p = os.path.join(base, f)
            with open(p, "rb") as h:
                files[os.path.normpath(os.path.join(rel, f))] = h.read()
    return dirs, files


class MixedPair(gt.Scratch):
    """This month's GLACCT.DAT, five accounts longer, with last month's GLATREE.DAT:
    the index reaches none of the five, and every job stops before it saves rather
    than give a sheet without them; the matched pairs keep their sheets."""

    def runjob(self, files, job, sheet=None):
        gl = self.path("gl")
        shutil.rmtree(gl, ignore_errors=True)
        os.makedirs(gl)
        for f, data in files.items():
            with open(os.path.join(gl, f), "wb") as h:
                h.write(data)
        qv = self.path(NAME + ".QV")
        if os.path.exists(qv):
            os.remove(qv)
        if sheet is not None:
            with open(qv, "wb") as h:
                h.write(sheet)
        rc, out, err = gt.run(gt.GLQV, stdin=gt.answers(*(START + JOBS[job])), cwd=self.dir,
                              env={"GLQV_DRIVES": "C=%s;D=%s" % (self.dir, gl)}, timeout=BOUND * 3)
        last = [x for x in out.decode("latin-1").split("\r\n") if x.strip()][-1:] or [""]
        saved = None
        if os.path.exists(qv):
            with open(qv, "rb") as h:
                saved = h.read()
        return rc, last[0].strip(), saved

    def test_accounts_beyond_the_index_stop_every_job(self):
        gt.need(gt.GLQV)
        old = [("%d" % (1000 + 10 * i), "Account %d" % i) for i in range(20)]
        new = old + [("%d" % (2000 + 10 * i), "New %d" % i) for i in range(5)]
        oldacct, oldtree = make_ledger(old)
        newacct, newtree = make_ledger(new)
        mixed = {"GLACCT.DAT": newacct, "GLATREE.DAT": oldtree}
        for files in ({"GLACCT.DAT": oldacct, "GLATREE.DAT": oldtree}, {"GLACCT.DAT": newacct, "GLATREE.DAT": newtree}):
            for job in ("f1", "f3"):
                rc, last, saved = self.runjob(files, job)
                self.assertEqual(rc, 0, last)
                self.assertIsNotNone(saved)
        rc, _, sheet = self.runjob({"GLACCT.DAT": newacct, "GLATREE.DAT": newtree}, "f1")
        self.assertEqual(rc, 0)
        for job, message, before in (("f1", "Can't read data from account file", None),
                                     ("f3", "Can't read data from account file", None),
                                     ("f2", "Fatal Error in GLACCT.DAT", sheet)):
            with self.subTest(job=job):
                rc, last, saved = self.runjob(mixed, job, before)
                self.assertEqual((rc, last), (1, message))
                self.assertEqual(saved, before, "the job saved")
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(["gl"] + ([NAME + ".QV"] if before else [])))


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        gt.need(gt.GLQV)
        s = os.environ.get("GLQV_SEED")
        cls.seed = int(s) if s else random.SystemRandom().randrange(1, 2 ** 31)
        print("test_badinput: seed %d, %d random runs of each kind (GLQV_SEED=%d repeats)"
              % (cls.seed, RUNS, cls.seed), file=sys.stderr)
        cls.top = gt.scratchdir("gb")
        sample = os.path.join(gt.EXAMPLES, "GLACCT.DAT")
        if os.path.exists(sample):
            with open(sample, "rb") as f:
                acct = f.read()
            with open(os.path.join(gt.EXAMPLES, "GLATREE.DAT"), "rb") as f:
                tree = f.read()
        else:
            acct, tree = make_ledger([("%d" % (1000 + 10 * i), "Account %d" % i) for i in range(40)])
        cls.clean = {"GLACCT.DAT": acct, "GLATREE.DAT": tree}
        cls.seeds = [cls.clean]
        ldir = os.path.join(CORPUS, "ledger")
        cls.corpus = []
        for name in sorted(os.listdir(ldir)) if os.path.isdir(ldir) else []:
            files = {}
            for f in LEDGER_FILES:
                p = os.path.join(ldir, name, f)
                with open(p if os.path.exists(p) else sample, "rb") as h:
                    files[f] = h.read()
            cls.corpus.append((name, files))
            cls.seeds.append(files)
        # A spreadsheet for extractions to read: function 1 on the clean ledger.
        rc, _, _, d = cls.runcase(cls.clean, gt.answers(*(START + JOBS["f1"])), None)
        qv = os.path.join(d, "run", NAME + ".QV")
        cls.sheet = None
        if rc == 0 and os.path.exists(qv):
            with open(qv, "rb") as f:
                cls.sheet = f.read()
        shutil.rmtree(d, ignore_errors=True)
        cls.failures = os.path.join(gt.BUILD, "badinput-failures")

    outcomes = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)
        print("test_badinput: outcomes (status, last line):", file=sys.stderr)
        for k, v in sorted(cls.outcomes.items(), key=lambda kv: -kv[1]):
            print("  %5d  %s" % (v, k), file=sys.stderr)

    @classmethod
    def runcase(cls, ledger, stdin, sheet):
        """Runs one case in a fresh scratch; (status or None on timeout, stdout, stderr, parent)."""
        parent = tempfile.mkdtemp(dir=cls.top)
        with open(os.path.join(parent, "sentinel"), "wb") as f:
            f.write(b"outside the scratch directory\n")
        scratch = os.path.join(parent, "run")
        gl = os.path.join(scratch, "gl")
        os.makedirs(gl)
        for f, data in ledger.items():
            with open(os.path.join(gl, f), "wb") as h:
                h.write(data)
        if sheet is not None:
            with open(os.path.join(scratch, NAME + ".QV"), "wb") as h:
                h.write(sheet)
        env = {"GLQV_DRIVES": "C=%s;D=%s" % (scratch, gl)}
        for k in ("GLQV_FAULT", "GLQV_FAULT_REPORT"):
            os.environ.pop(k, None)
        try:
            rc, out, err = gt.run(gt.GLQV, stdin=stdin, cwd=scratch, env=env, timeout=BOUND * (3 if SANITIZED else 1))
        except subprocess.TimeoutExpired as e:
            rc, out, err = None, e.stdout or b"", e.stderr or b""
        return rc, out, err, parent

    def check(self, label, ledger, stdin, sheet, fixed_names):
        rc, out, err, parent = self.runcase(ledger, stdin, sheet)
        last = [x for x in out.decode("latin-1").split("\r\n") if x.strip()][-1:] or [""]
        key = "%s %s" % (rc, re.sub(r"[0-9A-F]{4}H$", "xxxxH", last[0].strip())[:60])
        BadInput.outcomes[key] = BadInput.outcomes.get(key, 0) + 1
        problems = []
        try:
            if rc is None:
                problems.append("did not end within %d s" % BOUND)
            elif rc not in (0, 1, 2):
                problems.append("status %d" % rc)
            text = err.decode("latin-1")
            for mark in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehavior"):
                if mark in text:
                    problems.append("sanitizer report: " + mark)
            if sorted(os.listdir(parent)) != ["run", "sentinel"]:
                problems.append("outside the scratch: %r" % sorted(os.listdir(parent)))
            dirs, files = tree_of(os.path.join(parent, "run"))
            if dirs != {".", "gl"}:
                problems.append("directories: %r" % sorted(dirs))
            for f, data in ledger.items():
                if files.get(os.path.join("gl", f)) != data:
                    problems.append("ledger file %s changed" % f)
            for path, data in files.items():
                base = os.path.basename(path)
                if base in LEDGER_FILES and os.path.dirname(path) == "gl":
                    continue
                if fixed_names and base in (NAME + ".QV", NAME + ".BAK"):
                    continue
                if not fixed_names and OUTPUT_NAME.match(base):
                    continue
                problems.append("wrote %s" % path)
            if problems:
                keep = os.path.join(self.failures, label.replace("/", "_"))
                shutil.rmtree(keep, ignore_errors=True)
                os.makedirs(keep)
                for f, data in ledger.items():
                    with open(os.path.join(keep, f), "wb") as h:
                        h.write(data)
                with open(os.path.join(keep, "input.txt"), "wb") as h:
                    h.write(stdin)
                with open(os.path.join(keep, "output.txt"), "wb") as h:
                    h.write(out + b"\n--- stderr ---\n" + err)
                self.fail("%s: %s (case kept in %s)\n%s" % (label, "; ".join(problems), keep,
                                                          (out[-800:] + err[-1500:]).decode("latin-1")))
        finally:
            shutil.rmtree(parent, ignore_errors=True)

    def job(self, rng):
        names = list(JOBS) if self.sheet is not None else [j for j in JOBS if j != "f2"]
        name = rng.choice(names)
        return name, gt.answers(*(START + JOBS[name]))

    def test_corpus_ledgers(self):
        """Each damaged ledger of the corpus behind every job."""
        if not self.corpus:
            self.skipTest("no ledger corpus")
        for name, files in self.corpus:
            for job in JOBS:
                if job == "f2" and self.sheet is None:
                    continue
                with self.subTest(case=name, job=job):
                    self.check("corpus-%s-%s" % (name, job), files, gt.answers(*(START + JOBS[job])),
                               self.sheet, True)

    def test_corpus_inputs(self):
        idir = os.path.join(CORPUS, "input")
        if not os.path.isdir(idir):
            self.skipTest("no input corpus")
        for name in sorted(os.listdir(idir)):
            with open(os.path.join(idir, name), "rb") as f:
                data = f.read()
            with self.subTest(case=name):
                self.check("input-" + name, self.clean, data, self.sheet, False)

    def test_random_ledgers(self):
        rng = random.Random(self.seed)
        for i in range(RUNS):
            base = rng.choice(self.seeds)
            files, notes = mutate_ledger(rng, base["GLACCT.DAT"], base["GLATREE.DAT"])
            jobname, stdin = self.job(rng)
            with self.subTest(run=i, damage=notes, job=jobname):
                self.check("ledger-%d-%d" % (self.seed, i), files, stdin, self.sheet, True)

    def test_random_input(self):
        rng = random.Random(self.seed + 1)
        for i in range(RUNS):
            stdin, kind = random_input(rng)
            with self.subTest(run=i, kind=kind):
                self.check("input-%d-%d" % (self.seed, i), self.clean, stdin, self.sheet, False)


if __name__ == "__main__":
    if sys.argv[1:] == ["--write-corpus"]:
        write_corpus()
        sys.exit(0)
    gt.main()
