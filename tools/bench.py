#!/usr/bin/env python3
"""Benchmarks of the whole program on ledgers of 100, 3,000 and 21,845 accounts (the
most GLACCT.DAT can address), on three shapes of index: balanced, and the two chains
an index becomes when the chart is typed in order: ascending (each node the right
child of the one before, as a real chart of accounts is typed) and descending (a
left-leaning chain, so the walk's path is as deep as the ledger).

Jobs: the start-up alone (0 at the Function Menu), function 1 over all accounts and
over accounts 4000 to 4999, function 3 with 246 accounts (all of them for the
100-account ledger), function 2 filling the 253 rows of a sheet. Every timed process
is started directly (no shell, no wrapper; CPU time from os.wait4), each run of a job
followed by a run of `cat` over the same ledger files; a row shows the median wall
and CPU times, the median and the minimum of the pair-by-pair ratios and the number of
pairs, peak memory from separate runs under GNU time (%M), system calls (strace -c,
when installed), and microseconds per account for function 1. Targets are judged on
the median. Then the CPU the program spends while it waits at a prompt on a terminal.

With --peer, also a one-year journal of the same 246 accounts (one or two postings an
account a month, and monthly budget rules with the same twelve budget amounts) for
hledger (Debian package `hledger`), and on every shape the template job timed in pairs
with `hledger balance --budget -M -O csv` on it.

Prints one markdown table and the targets. Usage:
    python3 tools/bench.py [--build DIR] [--sizes 100,3000,21845] [--repeat 7] [--peer]
"""
import argparse
import csv
import os
import pty  # noqa: F401
import select
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = (["account", "name", "monthtodate", "quartertodate", "yeartodate",
           "prevmonthtodate", "prevquartertodate", "prevyeartodate"]
          + ["budget%d" % k for k in range(1, 13)])


def accounts(n):
    """n account numbers in ascending order: three departments per main account."""
    return ["%d.%02d" % (1000 + i // 3, i % 3) for i in range(n)]


SHAPES = ("balanced", "ascending", "descending")


def amounts(i):
    """The six to date amounts and the twelve budget amounts of the i-th account."""
    return ([(i * 37 + k * 11) % 100000 for k in range(6)],
            [(i + k) * 13 % 9000 for k in range(12)])


def build_ledger(tool, directory, n, shape):
    """The ledger of n accounts; the chains are built in the order of the rows."""
    os.makedirs(directory, exist_ok=True)
    nums = accounts(n)
    if shape == "descending":
        nums = nums[::-1]
    src = os.path.join(directory, "accounts.csv")
    with open(src, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(HEADER)
        for i, a in enumerate(nums):
            todate, budget = amounts(i)
            w.writerow([a, "Account %s" % a] + [str(x) for x in todate + budget])
    cmd = [tool, "build"] + (["--order", "input"] if shape != "balanced" else []) + [src, directory]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, timeout=600)
    os.remove(src)


def sheet_of(nums, rows=253):
    """An account spreadsheet of `rows` rows spread over the ledger, as function 1 writes it."""
    step = max(1, len(nums) // rows)
    picked = nums[::step][:rows]
    lines = []
    for r, a in enumerate(picked, 1):
        whole, dept = a.split(".")
        text = whole if dept == "00" else "%s.%s" % (whole, dept.rstrip("0"))
        lines.append(">A%d:/F2%s" % (r, text))
    lines.append("/X>A1:>A1:")
    data = "".join(x + "\r\n" for x in lines).encode("latin-1")
    return data + b"\x1a" * (-len(data) % 128), len(picked)


def journal(path, n=246, year=2026):
    """A one-year hledger journal of the first n accounts: one or two postings an
    account a month, and for each month a budget rule holding each account's budget
    amount of that month."""
    nums = accounts(n)
    out = []
    for m in range(1, 13):
        out.append("~ monthly from %d-%02d-01 to %d-%02d-01  budget %d" % (
            year, m, year + (m == 12), m % 12 + 1, m))
        for i, a in enumerate(nums):
            out.append("    ledger:%s  %d.00" % (a, amounts(i)[1][m - 1]))
        out.append("    ledger:offset")
        out.append("")
    for m in range(1, 13):
        for i, a in enumerate(nums):
            for p in range(1 + (i + m) % 2):
                out.append("%d-%02d-%02d  posting %d" % (year, m, 1 + (i * 7 + p * 11) % 28, p + 1))
                out.append("    ledger:%s  %d.%02d" % (a, (i * 37 + m * 11 + p) % 5000, (i + p) % 100))
                out.append("    ledger:offset")
                out.append("")
    with open(path, "w") as f:
        f.write("\n".join(out))


def script(lines):
    return "".join(x + "\n" for x in lines).encode("latin-1")


def launch(cmd, cwd, stdin_path, env):
    """Runs cmd started directly (no shell, no wrapper), its input from a file and its
    output thrown away: (wall s, cpu s, exit status). CPU is the process's own user
    and system time from os.wait4; wall is taken around the start and the wait."""
    with open(stdin_path, "rb") as inp:
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=inp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                cwd=cwd, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


def peak_kib(cmd, cwd, stdin_path, env):
    """Peak resident size of one run, in KiB, from GNU time's %M (a run of its own:
    a child of this Python process would report Python's size, which it inherits),
    with the address space laid out the same way every run (setarch -R, when there
    is one), so that sizes of two ledgers compare without the layout's noise."""
    out = os.path.join(cwd, ".peak")
    fixed = ["setarch", "-R"] if shutil.which("setarch") else []
    with open(stdin_path, "rb") as inp:
        subprocess.run(fixed + ["/usr/bin/time", "-f", "%M", "-o", out] + cmd, stdin=inp, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd=cwd, env=env, timeout=3600)
    with open(out) as f:
        peak = int(f.read().split()[-1])
    os.remove(out)
    return peak


def median(values):
    v = sorted(values)
    m = len(v) // 2
    return v[m] if len(v) % 2 else (v[m - 1] + v[m]) / 2


def pairs(first, second, repeat, prepare=None):
    """Runs `first` and `second` (functions giving (wall, cpu, status)) one after the
    other, `repeat` times: the first's runs, the second's, and the pair-by-pair ratios
    of their wall times (first / second)."""
    a, b, ratios = [], [], []
    for _ in range(repeat):
        if prepare:
            prepare()
        x = first()
        y = second()
        a.append(x)
        b.append(y)
        ratios.append(x[0] / max(y[0], 1e-9))
    return a, b, ratios


def syscalls(cmd, cwd, stdin_path, env):
    """Total system calls of one run (strace -c), or None without strace."""
    strace = shutil.which("strace")
    if not strace:
        return None
    log = os.path.join(cwd, ".strace")
    with open(stdin_path, "rb") as f:
        subprocess.run([strace, "-f", "-c", "-o", log] + cmd, stdin=f, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=3600)
    total = None
    with open(log) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] == "total":
                total = int(parts[3])
    os.remove(log)
    return total


def waiting_cpu(glqv, directory, seconds):
    """CPU fraction while the program waits at its first prompt and at a typed line, on a pty."""
    master, slave = os.openpty()
    env = dict(os.environ, GLQV_DRIVES="C=" + directory, TERM="xterm")
    proc = subprocess.Popen([glqv], stdin=slave, stdout=slave, stderr=slave, cwd=directory,
                            env=env, start_new_session=True)
    hz = os.sysconf("SC_CLK_TCK")

    def cpu():
        with open("/proc/%d/stat" % proc.pid) as f:
            st = f.read().rsplit(")", 1)[1].split()
        return (int(st[11]) + int(st[12])) / hz

    def wait_for(text, limit=10):
        buf = b""
        end = time.monotonic() + limit
        while text not in buf and time.monotonic() < end:
            r, _, _ = select.select([master], [], [], 0.05)
            if r:
                buf += os.read(master, 65536)
        time.sleep(0.2)
        return text in buf

    results = []
    try:
        for text, keys in ((b"(Y or N)", b"Y"), (b"located", None)):
            if not wait_for(text):
                results.append(None)
                break
            c0, t0 = cpu(), time.monotonic()
            time.sleep(seconds)
            c1, t1 = cpu(), time.monotonic()
            results.append((c1 - c0) / (t1 - t0))
            if keys:
                os.write(master, keys)
    finally:
        proc.kill()
        proc.wait()
        os.close(master)
        os.close(slave)
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("GLQV_BUILD") or os.path.join(ROOT, "build"))
    ap.add_argument("--sizes", default="100,3000,21845")
    ap.add_argument("--repeat", type=int, default=7, help="pairs of runs timed for each row")
    ap.add_argument("--wait", type=float, default=3.0, help="seconds of waiting measured at each prompt")
    ap.add_argument("--peer", action="store_true",
                    help="also time hledger's monthly budget report on a journal of the same 246 accounts")
    args = ap.parse_args()
    hledger = shutil.which("hledger")
    if args.peer and not hledger:
        sys.exit("bench: --peer needs hledger, which is not installed "
                 "(Debian: apt-get install hledger; it is used only to measure)")
    args.build = os.path.abspath(args.build)
    glqv = os.path.join(args.build, "glqv")
    tool = os.path.join(args.build, "glqv-ledger")
    cat = shutil.which("cat") or "/bin/cat"
    for p in (glqv, tool, "/usr/bin/time"):
        if not os.path.exists(p):
            sys.exit("bench: %s is missing (build first: make; GNU time: apt-get install time)" % p)
    sizes = [int(s) for s in args.sizes.split(",")]
    repeat = max(1, args.repeat)
    work = tempfile.mkdtemp(prefix="glqv-bench-")
    rows = []
    peers = []
    try:
        jpath = os.path.join(work, "budget.journal")
        peercmd = [hledger, "-f", jpath, "balance", "--budget", "-M", "-O", "csv"] if args.peer else None
        if peercmd:
            journal(jpath)
            check = subprocess.run(peercmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
            if check.returncode != 0:
                sys.exit("bench: hledger failed: " + check.stderr.decode(errors="replace")[-500:])
        for n in sizes:
            for shape in SHAPES:
                d = os.path.join(work, "%d-%s" % (n, shape))
                t0 = time.monotonic()
                build_ledger(tool, d, n, shape)
                print("bench: built %d accounts, %s, in %.1f s" % (n, shape, time.monotonic() - t0),
                      file=sys.stderr)
                nums = accounts(n)
                sheet, sheetrows = sheet_of(nums)
                last = nums[min(n, 246) - 1].split(".")[0]
                template = ["Y", "", "3", "SHEET3", "", "N", "1", "Y", "Y", "N", "1000", last, "N", "0"]
                jobs = [
                    ("0: start-up only", None, ["Y", "", "0"], None),
                    ("1: all accounts", n, ["Y", "", "1", "SHEET1", "", "N", "1", "9999", "N", "0"], None),
                ]
                if "4000.00" in nums:
                    jobs.append(("1: accounts 4000 to 4999", sum(1 for a in nums if a[0] == "4"),
                                 ["Y", "", "1", "SHEET1", "", "N", "4000", "4999", "N", "0"], None))
                jobs += [
                    ("3: %d accounts" % min(n, 246), min(n, 246), template, None),
                    ("2: %d rows" % sheetrows, sheetrows,
                     ["Y", "", "2", "SHEET2", "", "N", "Y", "2", "E", "0", "0"], sheet),
                ]
                env = dict(os.environ, GLQV_DRIVES="C=" + d)
                files = [os.path.join(d, "GLACCT.DAT"), os.path.join(d, "GLATREE.DAT")]

                def prepare(qv):
                    for leftover in os.listdir(d):
                        if leftover.startswith("SHEET"):
                            os.remove(os.path.join(d, leftover))
                    if qv:
                        with open(os.path.join(d, "SHEET2.QV"), "wb") as f:
                            f.write(qv)

                for label, count, answers, qv in jobs:
                    inp = os.path.join(d, "input.txt")
                    with open(inp, "wb") as f:
                        f.write(script(answers))
                    # Each run of the job is followed at once by a run of cat over the
                    # ledger files, and each ratio is taken within its pair.
                    runs, cats, ratios = pairs(lambda: launch([glqv], d, inp, env),
                                               lambda: launch([cat] + files, d, "/dev/null", env),
                                               repeat, lambda: prepare(qv))
                    peak = 0
                    for _ in range(3):
                        prepare(qv)
                        peak = max(peak, peak_kib([glqv], d, inp, env))
                    prepare(qv)
                    calls = syscalls([glqv], d, inp, env)
                    rows.append(dict(n=n, shape=shape, job=label, count=count,
                                     wall=median(r[0] for r in runs), cpu=median(r[1] for r in runs),
                                     peak=peak, status=max(r[2] for r in runs), cat=median(c[0] for c in cats),
                                     ratio=median(ratios), least=min(ratios), runs=len(ratios), calls=calls))
                    print("bench: %d %s %s: %.2f ms, %.2f x cat" % (n, shape, label, rows[-1]["wall"] * 1000,
                                                                   rows[-1]["ratio"]), file=sys.stderr)
                if peercmd and n == sizes[-1]:
                    inp = os.path.join(d, "input.txt")
                    with open(inp, "wb") as f:
                        f.write(script(template))
                    runs, theirs, ratios = pairs(lambda: launch(peercmd, work, "/dev/null", dict(os.environ)),
                                                 lambda: launch([glqv], d, inp, env), repeat,
                                                 lambda: prepare(None))
                    prepare(None)
                    peers.append(dict(shape=shape, wall=median(r[0] for r in theirs),
                                      cpu=median(r[1] for r in theirs), peak=peak_kib([glqv], d, inp, env),
                                      hwall=median(r[0] for r in runs), hcpu=median(r[1] for r in runs),
                                      hpeak=peak_kib(peercmd, work, "/dev/null", dict(os.environ)),
                                      ratio=median(ratios), least=min(ratios), runs=len(ratios)))
                    print("bench: %s hledger against the template job: %.0f x" % (shape, peers[-1]["ratio"]),
                          file=sys.stderr)
        waits = waiting_cpu(glqv, os.path.join(work, "%d-balanced" % sizes[0]), args.wait)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| Ledger | Job | Runs | Wall ms | CPU ms | Peak KiB | cat ms | Wall / cat, median | min "
          "| Syscalls | us per account |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        per = "%.2f" % (r["wall"] * 1e6 / r["n"]) if r["job"].startswith("1: all") else ""
        print("| %d %s | %s%s | %d | %.2f | %.2f | %d | %.2f | %.2f | %.2f | %s | %s |" % (
            r["n"], r["shape"], r["job"], "" if r["status"] == 0 else " (status %d)" % r["status"], r["runs"],
            r["wall"] * 1000, r["cpu"] * 1000, r["peak"], r["cat"] * 1000, r["ratio"], r["least"],
            "" if r["calls"] is None else r["calls"], per))
    print()
    print("Wall and CPU times and cat's time are medians; the ratios are taken pair by pair (each run of a "
          "job followed by a run of cat) and their median and minimum shown; peak memory is the largest of "
          "three separate runs under GNU time.")
    print()

    def met(ok):
        return "met" if ok else "MISSED"

    kind = lambda r: r["job"].split(" ", 1)[0] + ("r" if "to" in r["job"] else "")
    jobrows = [r for r in rows if not r["job"].startswith("0")]
    small = [r for r in rows if r["n"] == sizes[0]]
    large = [r for r in jobrows if r["n"] == sizes[-1]]
    if len(sizes) > 1:
        worst = None
        for r in rows:
            if r["n"] != sizes[-1]:
                continue
            base = [s for s in small if s["shape"] == r["shape"] and kind(s) == kind(r)]
            if base and (worst is None or r["peak"] - base[0]["peak"] > worst[0]):
                worst = (r["peak"] - base[0]["peak"], r)
        if worst:
            print("- Peak memory at %d accounts minus at %d, the same job and shape: at most %d KiB (%s, %s; "
                  "target: within 256 KiB) %s" % (sizes[-1], sizes[0], worst[0], worst[1]["shape"],
                                                   worst[1]["job"], met(worst[0] <= 256)))
    for r in large:
        limit = 2.5 if r["job"] == "1: all accounts" else 2.0
        if r["ratio"] > limit:
            print("- %d %s, %s: %.2f x the cat time by the median (target: within %.1f x) MISSED"
                  % (r["n"], r["shape"], r["job"], r["ratio"], limit))
    if large:
        first = [r for r in large if r["job"] == "1: all accounts"]
        others = [r for r in large if r["job"] != "1: all accounts"]
        worst = max(first, key=lambda r: r["ratio"]) if first else None
        if worst:
            print("- Function 1 over all %d accounts, every shape: at most %.2f x the cat time by the median "
                  "(%s; target: within 2.5 x) %s" % (sizes[-1], worst["ratio"], worst["shape"],
                                                     met(worst["ratio"] <= 2.5)))
        if others:
            worst = max(others, key=lambda r: r["ratio"])
            print("- Every other job at %d accounts, every shape: at most %.2f x the cat time by the median "
                  "(%s, %s; target: within 2 x) %s" % (sizes[-1], worst["ratio"], worst["shape"], worst["job"],
                                                      met(worst["ratio"] <= 2.0)))
    if peers:
        print()
        print("| Peer job (246 accounts, 12 months of budget, %d accounts in the ledger) | Runs | Wall ms | CPU ms "
              "| Peak KiB | hledger / glqv, median | min |" % sizes[-1])
        print("|---|---:|---:|---:|---:|---:|---:|")
        for p in peers:
            print("| glqv function 3, budget template, %s | %d | %.2f | %.2f | %d | %.1f | %.1f |" % (
                p["shape"], p["runs"], p["wall"] * 1000, p["cpu"] * 1000, p["peak"], p["ratio"], p["least"]))
        print("| hledger balance --budget -M -O csv | %d | %.1f | %.1f | %d | | |" % (
            peers[0]["runs"], median(p["hwall"] for p in peers) * 1000, median(p["hcpu"] for p in peers) * 1000,
            max(p["hpeak"] for p in peers)))
        print()
        slow = min(peers, key=lambda p: p["ratio"])
        big = max(peers, key=lambda p: p["peak"])
        print("- The template job against hledger, every shape: at least %.0f x faster by the median (%s; "
              "target: at least 50 x) %s; at most %d KiB (target: under 4096 KiB) %s"
              % (slow["ratio"], slow["shape"], met(slow["ratio"] >= 50), big["peak"], met(big["peak"] < 4096)))
    for label, w in zip(("a one-key question", "a typed line"), waits):
        if w is None:
            print("- CPU while waiting at %s: not measured (prompt not seen)" % label)
        else:
            print("- CPU while waiting at %s on a terminal: %.3f %% of %.0f s (target: under 1 %%) %s"
                  % (label, w * 100, args.wait, met(w < 0.01)))


if __name__ == "__main__":
    main()
