#!/usr/bin/env python3
"""Benchmarks of the whole program on ledgers of 100, 3,000 and 21,845 accounts (the
most GLACCT.DAT can address), on three shapes of index: balanced, and the two chains
an index becomes when the chart is typed in order: ascending (each node the right
child of the one before, as a real chart of accounts is typed) and descending (a
left-leaning chain, so the walk's path is as deep as the ledger).

Jobs: function 1 over all accounts, function 3 with 246 accounts (all of them for the
100-account ledger), function 2 filling the 253 rows of a sheet. For each: wall time,
CPU time and peak memory of the program alone (GNU time, started from a small shell),
the time of `cat` over the same ledger files in the same run and the ratio, system
calls (strace -c, when installed), and microseconds per account for function 1.
Then the CPU the program spends while it waits at a prompt on a terminal.

With --peer, also a one-year journal of the same 246 accounts (one or two postings an
account a month, and monthly budget rules with the same twelve budget amounts) for
hledger (Debian package `hledger`), and the template job's time and memory beside
`hledger balance --budget -M -O csv` on it.

Prints one markdown table and the targets. Usage:
    python3 tools/bench.py [--build DIR] [--sizes 100,3000,21845] [--repeat 3] [--peer]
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


def timed(cmd, cwd, stdin_path, env):
    """Runs cmd from a small shell under GNU time: (wall s, cpu s, peak KiB, status).
    Peak memory is GNU time's; wall and CPU are taken around the shell (os.wait4), to
    the microsecond, so they include the few hundred microseconds of sh and time."""
    out = os.path.join(cwd, ".time")
    shell = 'exec /usr/bin/time -f "%%M %%x" -o %s %s < %s > /dev/null 2>&1' % (
        out, " ".join("'%s'" % c for c in cmd), stdin_path)
    t0 = time.monotonic()
    proc = subprocess.Popen(["/bin/sh", "-c", shell], cwd=cwd, env=env)
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    proc.returncode = 0
    with open(out) as f:
        fields = f.read().split()[-2:]
    os.remove(out)
    peak, status = fields
    return wall, usage.ru_utime + usage.ru_stime, int(peak), int(status)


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
    ap.add_argument("--repeat", type=int, default=3)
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
    for p in (glqv, tool, "/usr/bin/time"):
        if not os.path.exists(p):
            sys.exit("bench: %s is missing (build first: make; GNU time: apt-get install time)" % p)
    sizes = [int(s) for s in args.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="glqv-bench-")
    rows = []
    try:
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
                jobs = [
                    ("1: all accounts", n, ["Y", "", "1", "SHEET1", "", "N", "1", "9999", "N", "0"], None),
                    ("3: %d accounts" % min(n, 246), min(n, 246),
                     ["Y", "", "3", "SHEET3", "", "N", "1", "Y", "Y", "N", "1000", last, "N", "0"], None),
                    ("2: %d rows" % sheetrows, sheetrows,
                     ["Y", "", "2", "SHEET2", "", "N", "Y", "2", "E", "0", "0"], sheet),
                ]
                env = dict(os.environ, GLQV_DRIVES="C=" + d)
                files = [os.path.join(d, "GLACCT.DAT"), os.path.join(d, "GLATREE.DAT")]
                for label, count, answers, qv in jobs:
                    inp = os.path.join(d, "input.txt")
                    with open(inp, "wb") as f:
                        f.write(script(answers))
                    # Each run of the job is followed by a run of cat, so that both
                    # minimums come from the same stretch of the machine's time.
                    best = None
                    catbest = None
                    for _ in range(args.repeat):
                        for leftover in os.listdir(d):
                            if leftover.startswith("SHEET"):
                                os.remove(os.path.join(d, leftover))
                        if qv:
                            with open(os.path.join(d, "SHEET2.QV"), "wb") as f:
                                f.write(qv)
                        m = timed([glqv], d, inp, env)
                        if best is None or m[0] < best[0]:
                            best = m
                        c = timed(["cat"] + files, d, "/dev/null", env)[0]
                        catbest = c if catbest is None else min(catbest, c)
                        if m[0] > 2:
                            break
                    if qv:
                        with open(os.path.join(d, "SHEET2.QV"), "wb") as f:
                            f.write(qv)
                    calls = syscalls([glqv], d, inp, env)
                    wall, cpu, peak, status = best
                    rows.append(dict(n=n, shape=shape, job=label, count=count, wall=wall, cpu=cpu,
                                     peak=peak, status=status, cat=catbest, calls=calls))
                    print("bench: %d %s %s: %.3f s" % (n, shape, label, wall), file=sys.stderr)
        peer = None
        if args.peer:
            jpath = os.path.join(work, "budget.journal")
            journal(jpath)
            cmd = [hledger, "-f", jpath, "balance", "--budget", "-M", "-O", "csv"]
            check = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
            if check.returncode != 0:
                sys.exit("bench: hledger failed: " + check.stderr.decode(errors="replace")[-500:])
            best = None
            for _ in range(args.repeat):
                m = timed(cmd, work, "/dev/null", dict(os.environ))
                if best is None or m[0] < best[0]:
                    best = m
            peer = best
            print("bench: hledger: %.3f s" % peer[0], file=sys.stderr)
        waits = waiting_cpu(glqv, os.path.join(work, "%d-balanced" % sizes[0]), args.wait)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("| Ledger | Job | Wall ms | CPU ms | Peak KiB | cat ms | Wall / cat | Syscalls | us per account |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        per = "%.1f" % (r["wall"] * 1e6 / r["n"]) if r["job"].startswith("1") else ""
        print("| %d %s | %s%s | %.1f | %.1f | %d | %.1f | %.1f | %s | %s |" % (
            r["n"], r["shape"], r["job"], "" if r["status"] == 0 else " (status %d)" % r["status"],
            r["wall"] * 1000, r["cpu"] * 1000, r["peak"], r["cat"] * 1000, r["wall"] / max(r["cat"], 1e-6),
            "" if r["calls"] is None else r["calls"], per))
    print()
    small = [r for r in rows if r["n"] == sizes[0]]
    large = [r for r in rows if r["n"] == sizes[-1]]
    if small and large:
        growth = max(r["peak"] for r in large) - min(r["peak"] for r in small)
        print("- Peak memory at %d accounts minus at %d: %d KiB (target: within 1024 KiB) %s"
              % (sizes[-1], sizes[0], growth, "met" if growth <= 1024 else "MISSED"))
        for r in large:
            if r["job"].startswith("1"):
                ratio = r["wall"] / max(r["cat"], 1e-6)
                print("- Function 1 over %d accounts, %s: %.1f x the cat time, %.1f us per account "
                      "(target: within 10 x) %s" % (r["n"], r["shape"], ratio, r["wall"] * 1e6 / r["n"],
                                                     "met" if ratio <= 10 else "MISSED"))
    worst = max(rows, key=lambda r: r["wall"] / max(r["cat"], 1e-6))
    for r in large:
        ratio = r["wall"] / max(r["cat"], 1e-6)
        if ratio > 3:
            print("- %d %s, %s: %.1f x the cat time (target: within 3 x) MISSED" % (r["n"], r["shape"], r["job"], ratio))
    print("- Every job on every shape: at most %.1f x the cat time (%d %s, %s; target: within 3 x) %s" % (
        worst["wall"] / max(worst["cat"], 1e-6), worst["n"], worst["shape"], worst["job"],
        "met" if worst["wall"] / max(worst["cat"], 1e-6) <= 3 else "MISSED"))
    if peer:
        template = [r for r in large if r["shape"] == "balanced" and r["job"].startswith("3")][0]
        speed = peer[0] / max(template["wall"], 1e-6)
        print()
        print("| Peer job (246 accounts, 12 months of budget) | Wall ms | CPU ms | Peak KiB |")
        print("|---|---:|---:|---:|")
        print("| glqv function 3, budget template (%d accounts, balanced) | %.1f | %.1f | %d |" % (
            template["n"], template["wall"] * 1000, template["cpu"] * 1000, template["peak"]))
        print("| hledger balance --budget -M -O csv | %.1f | %.1f | %d |" % (peer[0] * 1000, peer[1] * 1000, peer[2]))
        print()
        print("- The template job against hledger: %.0f x faster (target: at least 30 x) %s; %d KiB against %d KiB "
              "(target: under 4096 KiB) %s" % (speed, "met" if speed >= 30 else "MISSED", template["peak"], peer[2],
                                                "met" if template["peak"] < 4096 else "MISSED"))
    for label, w in zip(("a one-key question", "a typed line"), waits):
        if w is None:
            print("- CPU while waiting at %s: not measured (prompt not seen)" % label)
        else:
            print("- CPU while waiting at %s on a terminal: %.3f %% of %.0f s (target: under 1 %%) %s"
                  % (label, w * 100, args.wait, "met" if w < 0.01 else "MISSED"))


if __name__ == "__main__":
    main()
