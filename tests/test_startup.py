"""The start-up through the binary on real directories: finding the General Ledger
files, opening them, TREESTAK.TMP, the orderly stop and the drive mapping."""
import os
import re
import select
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest  # noqa: E402
from glqvtest import answers, lines_of, need, run  # noqa: E402

BANNER_TITLE = "General Ledger to Cellarix Interface Program"
WHERE = "where the General Ledger data files are located"
CHECKING = "Checking that directory, just a moment please..."
MENU_PROMPT = "Please select desired function, or 0 to quit: "
EXIT_TEXT = "Exiting back to the system..."


def record(text, length):
    """One fixed-length record: the text, blanks, CR LF."""
    body = text.encode("latin-1")
    assert len(body) <= length - 2
    return body + b" " * (length - 2 - len(body)) + b"\r\n"


def write_ledger(directory, acct="GLACCT.DAT", tree="GLATREE.DAT"):
    """A one-account ledger made by hand: GLACCT.DAT one 384-byte record of 28
    fields, GLATREE.DAT the header node "0,0" and the node "0"."""
    os.makedirs(directory, exist_ok=True)
    fields = ["0", "1000", '"Cash"'] + ["0"] * 6 + ["0"] * 12 + ["0"] * 7
    assert len(fields) == 28
    with open(os.path.join(directory, acct), "wb") as f:
        f.write(record(",".join(fields), 384))
    with open(os.path.join(directory, tree), "wb") as f:
        f.write(record("0,0", 50) + record("0", 50))


def snapshot(directory):
    """Every file below the directory with its bytes."""
    found = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


class StartUp(glqvtest.Scratch):
    def setUp(self):
        need(glqvtest.GLQV)
        super().setUp()

    def start(self, *lines, cwd=None, env=None):
        status, out, err = run(stdin=answers(*lines), cwd=cwd or self.dir, env=env)
        shown = lines_of(out)
        while shown and shown[-1] == "":
            shown.pop()
        return status, shown, err.decode("latin-1")

    def test_files_found_on_the_first_try(self):
        write_ledger(self.dir)
        before = snapshot(self.dir)
        status, shown, _ = self.start("Y", "", "0")
        self.assertEqual(status, 0)
        self.assertIn(BANNER_TITLE, "\n".join(shown))
        self.assertIn("Are all the files on hard disk(s)?  (Y or N) Yes", shown)
        self.assertIn("Enter the Drive/Directory %s: " % WHERE, shown)
        self.assertIn(self.dos(), shown)  # the empty answer: the start directory
        self.assertIn("(Drive/Directory is: %s)" % self.dos(), shown)
        self.assertIn(CHECKING, shown)
        self.assertIn("Opening General Ledger Files...", shown)
        self.assertIn("  Function Menu", shown)
        self.assertTrue(shown[-1].endswith(EXIT_TEXT), shown[-3:])
        self.assertNotIn("Insert disk", "\n".join(shown))
        self.assertEqual(snapshot(self.dir), before)  # TREESTAK.TMP is gone again

    def test_not_found_then_another_directory(self):
        write_ledger(self.path("ledger"))
        status, shown, _ = self.start("Y", "", "Y", "ledger", "0")
        self.assertEqual(status, 0)
        self.assertIn("No General Ledger data files were found on " + self.dos(), shown)
        self.assertIn("Do you want to try another Drive/Directory? Yes", shown)
        self.assertIn("(Drive/Directory is: C:LEDGER)", shown)
        self.assertEqual(shown.count(CHECKING), 2)
        self.assertIn("Opening General Ledger Files...", shown)
        self.assertEqual(sorted(os.listdir(self.path("ledger"))), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_not_found_and_no_more_tries(self):
        status, shown, _ = self.start("Y", "", "N")
        self.assertEqual(status, 0)
        self.assertIn("No General Ledger data files were found on " + self.dos(), shown)
        self.assertIn("Do you want to try another Drive/Directory? No", shown)
        self.assertTrue(shown[-1].endswith(EXIT_TEXT), shown[-3:])
        self.assertEqual(os.listdir(self.dir), [])

    def test_empty_ledger_files_are_no_ledger(self):
        for name in ("GLACCT.DAT", "GLATREE.DAT", "GLX.DAT"):
            open(self.path(name), "wb").close()
        status, shown, _ = self.start("Y", "", "N")
        self.assertEqual(status, 0)
        self.assertIn("No General Ledger data files were found on " + self.dos(), shown)
        self.assertNotIn("Opening General Ledger Files...", "\n".join(shown))

    def test_missing_tree_file_stops(self):
        write_ledger(self.dir)
        os.remove(self.path("GLATREE.DAT"))
        status, shown, _ = self.start("Y", "", "0")
        self.assertEqual(status, 1)
        self.assertEqual(shown[-1], "File %s\\GLATREE.DAT is missing or empty - can't continue" % self.dos())
        self.assertNotIn("  Function Menu", shown)
        self.assertNotIn("TREESTAK.TMP", os.listdir(self.dir))

    def test_wrong_directories_are_asked_again(self):
        write_ledger(self.path("ledger"))
        long_path = "\\" + "\\".join(["AAAAAAAA"] * 8)
        status, shown, _ = self.start("Y", "Q:\\X", "C:\\NONE", "C:\\L*", long_path,
                                      "c: %s \\ ledger" % self.dos()[2:].lower(), "0")
        self.assertEqual(status, 0)
        self.assertEqual(shown.count("\x07That Drive/Directory doesn't exist."), 4)
        self.assertIn("(Drive/Directory is: %s)" % self.dos("LEDGER"), shown)
        self.assertIn("Opening General Ledger Files...", shown)

    def dos_path(self, directory):
        """glqv --dos-path DIRECTORY: (status, output, error stream)."""
        status, out, err = run(args=["--dos-path", directory])
        return status, out.decode("latin-1"), err.decode("latin-1")

    def test_long_names_are_reached_by_their_aliases(self):
        """Started in a directory of long names, the program shows it by its aliases
        and reaches a ledger in a long-named sibling by the form --dos-path prints."""
        start = self.path("My Ledger 2024", "bakery books")
        ledger = self.path("My Ledger 2024", "bakery_books_2024")
        os.makedirs(start)
        write_ledger(ledger)
        status, out, err = self.dos_path(ledger)
        self.assertEqual((status, err), (0, ""))
        form = out.rstrip("\n")
        self.assertEqual(out, form + "\n")
        self.assertEqual(form, self.dos("MYLE~HPG", "BAKE~VPL"))
        status, shown, _ = self.start("Y", "", "Y", form.lower(), "0", cwd=start)
        self.assertEqual(status, 0, shown[-5:])
        self.assertIn("No General Ledger data files were found on " + self.dos("MYLE~HPG", "BAKE~BLF"), shown)
        self.assertIn("(Drive/Directory is: %s)" % form, shown)
        self.assertIn("Opening General Ledger Files...", shown)
        self.assertEqual(self.dos_path(start), (0, self.dos("MYLE~HPG", "BAKE~BLF") + "\n", ""))
        self.assertEqual(self.dos_path(os.path.join(start, "..", "bakery_books_2024", "."))[1], form + "\n")

    def test_a_file_seen_only_by_its_alias_is_no_ledger(self):
        """GL_A~UB7.DAT matches GL*.DAT, but the ledger is opened as GLACCT.DAT and
        GLATREE.DAT: the search goes on asking as for any directory without them."""
        write_ledger(self.path("ledger"))
        os.makedirs(self.path("other"))
        shutil.copyfile(self.path("ledger", "GLACCT.DAT"), self.path("other", "gl_accounts_2024.dat"))
        status, shown, _ = self.start("Y", "other", "Y", "ledger", "0")
        self.assertEqual(status, 0, shown[-5:])
        self.assertIn("No General Ledger data files were found on " + self.dos("OTHER"), shown)
        self.assertIn("Opening General Ledger Files...", shown)

    def test_mapped_floppy_with_the_insert_disk_prompt(self):
        floppy = self.path("floppy")
        write_ledger(floppy)
        env = {"GLQV_DRIVES": "b=" + floppy}
        status, shown, _ = self.start("N", "B:", "", "0", env=env)
        self.assertEqual(status, 0)
        self.assertIn("(Drive/Directory is: B:)", shown)
        self.assertIn("Insert disk %s in drive B:" % WHERE, shown)
        self.assertTrue(any(line.startswith("Press return when ready: ") for line in shown), shown)
        self.assertIn("Opening General Ledger Files...", shown)
        self.assertEqual(sorted(os.listdir(floppy)), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_floppy_inserted_at_the_prompt_is_found(self):
        floppy = self.path("floppy")
        env = dict(os.environ)
        env["GLQV_DRIVES"] = "B=" + floppy
        proc = subprocess.Popen([glqvtest.GLQV], cwd=self.dir, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            proc.stdin.write(b"N\nB:\\\n")
            proc.stdin.flush()
            seen = self.wait_for(proc, b"Press return when ready: ")
            write_ledger(floppy)  # the disk goes in while the prompt waits
            out, _ = proc.communicate(input=b"\n0\n", timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        shown = lines_of(seen + out)
        self.assertEqual(proc.returncode, 0)
        self.assertNotIn("No General Ledger data files were found on B:\\", shown)
        self.assertIn("Opening General Ledger Files...", shown)

    def wait_for(self, proc, text, timeout=20):
        """The output up to and including the text; fails after the timeout."""
        seen = b""
        deadline = time.monotonic() + timeout
        fd = proc.stdout.fileno()
        while text not in seen:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail("no %r in %r" % (text, seen))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    self.fail("output ended before %r: %r" % (text, seen))
                seen += chunk
        return seen

    def test_lower_case_host_names(self):
        write_ledger(self.dir, acct="glacct.dat", tree="GlaTree.dat")
        status, shown, _ = self.start("Y", "", "\x1b")
        self.assertEqual(status, 2)
        self.assertIn("Opening General Ledger Files...", shown)
        self.assertEqual(sorted(os.listdir(self.dir)), ["GlaTree.dat", "glacct.dat"])

    def test_zero_and_escape_both_remove_the_work_file(self):
        write_ledger(self.dir)
        status, shown, _ = self.start("Y", "", "0")
        self.assertEqual(status, 0)
        self.assertNotIn("TREESTAK.TMP", os.listdir(self.dir))
        status, shown, _ = self.start("Y", "", "\x1b")
        self.assertEqual(status, 2)
        self.assertEqual(shown[-1], "Exiting program at user request.")
        self.assertEqual(sorted(os.listdir(self.dir)), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_work_file_in_a_mapped_directory_is_removed_there(self):
        write_ledger(self.path("gl"))
        env = {"GLQV_DRIVES": "D=" + self.path("gl")}
        status, shown, _ = self.start("Y", "d:\\", "0", env=env)
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(self.path("gl"))), ["GLACCT.DAT", "GLATREE.DAT"])

    def test_malformed_drive_mappings_stop_before_anything(self):
        cases = ["A/tmp", "B=", "Q=/tmp", "A=/tmp;a=/srv", "ab=/tmp"]
        for entry in cases:
            with self.subTest(entry=entry):
                status, shown, err = self.start("Y", "", "0", env={"GLQV_DRIVES": entry})
                self.assertEqual(status, 1)
                quoted = entry.split(";")[-1]
                self.assertIn('"%s"' % quoted, err)
                self.assertNotIn(BANNER_TITLE, "\n".join(shown))
                self.assertEqual(os.listdir(self.dir), [])

    def readonly_runner(self, directory):
        """The command prefix that runs a program with the directory read-only: a
        read-only bind mount in a mount namespace of its own (as root), else the
        directory without write permission (for any other user); skips when neither
        makes the directory refuse writes."""
        if os.geteuid() != 0:
            os.chmod(directory, 0o555)
            self.addCleanup(os.chmod, directory, 0o755)
            return []
        unshare = shutil.which("unshare")
        if not unshare:
            self.skipTest("root ignores write permission, and unshare is not installed for a read-only mount")
        prefix = [unshare, "-m", "--propagation", "private", "sh", "-c",
                  'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" "$0" && exec "$@"', directory]
        probe = subprocess.run(prefix + ["sh", "-c", 'touch "$0/probe"', directory],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if probe.returncode == 0 or os.path.exists(os.path.join(directory, "probe")):
            self.skipTest("no read-only bind mount here: %s" % probe.stderr.decode(errors="replace").strip())
        if b"Read-only" not in probe.stderr:
            self.skipTest("no read-only bind mount here: %s" % probe.stderr.decode(errors="replace").strip())
        return prefix

    def test_read_only_ledger_directory_gives_the_same_sheet(self):
        """A ledger on a read-only medium: the files are only read, the tree stack goes
        to the host's temporary directory and is removed at the end."""
        gl, sheets, tmp = self.path("gl"), self.path("sheets"), self.path("tmp")
        for d in (gl, sheets, tmp):
            os.makedirs(d)
        for f in ("GLACCT.DAT", "GLATREE.DAT"):
            shutil.copyfile(os.path.join(glqvtest.EXAMPLES, f), os.path.join(gl, f))
        before = snapshot(gl)
        env = dict(os.environ, GLQV_DRIVES="D=%s;E=%s" % (gl, sheets), TMPDIR=tmp)
        job = answers("Y", "D:\\", "3", "BUDGET", "E:\\", "N", "1", "Y", "Y", "N", "1000", "9999", "N", "0")
        results = []
        for readonly in (False, True):
            prefix = self.readonly_runner(gl) if readonly else []
            proc = subprocess.run(prefix + [glqvtest.GLQV], input=job, cwd=self.dir, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            out = proc.stdout.decode("latin-1")
            self.assertEqual(proc.returncode, 0, out[-1500:] + proc.stderr.decode("latin-1"))
            results.append(self.read("sheets", "BUDGET.QV"))
            os.remove(self.path("sheets", "BUDGET.QV"))
            if os.path.exists(self.path("sheets", "BUDGET.BAK")):
                os.remove(self.path("sheets", "BUDGET.BAK"))
            self.assertEqual(snapshot(gl), before)  # nothing made, nothing left
            self.assertEqual(os.listdir(tmp), [])
        self.assertEqual(results[0], results[1])
        # No temporary directory either: the stop names the stack it could not make
        # and why, not a full disk.
        missing = self.path("no-tmp")
        proc = subprocess.run(self.readonly_runner(gl) + [glqvtest.GLQV], input=job, cwd=self.dir,
                              env=dict(env, TMPDIR=missing), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        out = proc.stdout.decode("latin-1")
        self.assertEqual(proc.returncode, 1, out[-1500:])
        self.assertRegex(out.rstrip("\r\n").rsplit("\r\n", 1)[-1],
                         r"^Can't make %s/glqv-[0-9a-f]{8}-TREESTAK\.TMP: its directory does not exist - can't "
                         r"continue$" % re.escape(missing))
        self.assertEqual(snapshot(gl), before)
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    glqvtest.main()
