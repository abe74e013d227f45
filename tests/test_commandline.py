"""The command lines of glqv, glqv-ledger and glqv-convert: --help and --version
answer on the standard output with status 0, every --version shows the project's
one version, and a wrong command line gets the usage on the error stream and
status 2 before anything starts; glqv --dos-path DIR prints a host directory's
DOS form."""
import os
import re
import subprocess

import glqvtest


def project_version():
    """The version set in the top CMakeLists.txt's project()."""
    with open(os.path.join(glqvtest.SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(glqv VERSION (\S+)", f.read())
    return found.group(1)


class Answers(glqvtest.Scratch):
    """--help and --version of every program."""

    PROGRAMS = (("glqv", glqvtest.GLQV), ("glqv-ledger", glqvtest.LEDGER), ("glqv-convert", glqvtest.CONVERT))

    def test_version_and_help(self):
        version = project_version()
        for name, binary in self.PROGRAMS:
            with self.subTest(program=name):
                glqvtest.need(binary)
                status, out, err = glqvtest.run(binary, cwd=self.dir, args=["--version"])
                self.assertEqual((status, out, err), (0, ("%s %s\n" % (name, version)).encode(), b""))
                status, out, err = glqvtest.run(binary, cwd=self.dir, args=["--help"])
                self.assertEqual((status, err), (0, b""))
                self.assertTrue(out.startswith(("usage: " + name).encode()), out)
                self.assertEqual(os.listdir(self.dir), [])

    def test_glqv_help_tells_the_whole_use(self):
        glqvtest.need(glqvtest.GLQV)
        # A malformed drive mapping stops the program, not its help.
        status, out, err = glqvtest.run(cwd=self.dir, args=["--help"], env={"GLQV_DRIVES": "D"})
        self.assertEqual((status, err), (0, b""))
        text = out.decode("latin-1")
        for part in ("Create an Account Spreadsheet", "Extract Account Information",
                     "Use Predefined Budget Template", "GLQV_DRIVES", "--dos-path", "| glqv",
                     "Exit status", "glqv(1)"):
            self.assertIn(part, text)

    @glqvtest.posix_only
    def test_an_answer_that_cannot_be_written_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for name, binary in self.PROGRAMS:
            with self.subTest(program=name):
                glqvtest.need(binary)
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run(glqvtest.RUNNER + [binary, "--version"], stdout=full,
                                          stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(proc.returncode, 1)


class WrongCommandLines(glqvtest.Scratch):
    """Usage on the error stream, status 2, nothing made, and no question asked."""

    CASES = [
        ["-x"],
        ["--helpx"],
        ["help"],
        [""],
        ["-h"],
        ["--help", "more"],
        ["--version", "--help"],
        ["--dos-path"],
        ["--dos-path", "/", "/"],
        ["BUDGET.QV"],
    ]

    def test_glqv(self):
        glqvtest.need(glqvtest.GLQV)
        for args in self.CASES:
            with self.subTest(args=args):
                # Before anything starts: the malformed mapping is not even read.
                status, out, err = glqvtest.run(cwd=self.dir, args=args, stdin=b"Y\n\n0\n",
                                                env={"GLQV_DRIVES": "D"})
                self.assertEqual(status, 2)
                self.assertEqual(out, b"")
                self.assertIn(b"usage: glqv [--help | --version | --dos-path DIR]\n", err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_the_tools(self):
        for binary in (glqvtest.LEDGER, glqvtest.CONVERT):
            glqvtest.need(binary)
            for args in ([], ["--bogus"]):
                with self.subTest(program=os.path.basename(binary), args=args):
                    status, out, err = glqvtest.run(binary, cwd=self.dir, args=args)
                    self.assertEqual((status, out), (2, b""))
                    self.assertIn(b"usage: ", err)
                    self.assertEqual(os.listdir(self.dir), [])


@glqvtest.posix_only
class DosPath(glqvtest.Scratch):
    """--dos-path DIR: the DOS form the program started in DIR has, or why it has none."""

    def test_forms(self):
        glqvtest.need(glqvtest.GLQV)
        os.symlink("/", self.path("ROOTLINK"))
        os.mkdir(self.path("ledger"))
        os.mkdir(self.path("LEDGER"))
        with open(self.path("FILE.TXT"), "wb"):
            pass
        deep = self.path("long names", *["another long name"] * 6)
        os.makedirs(deep)
        cases = [
            # directory, where the program runs, status, output, error
            ("/", self.dir, 0, "C:\\\n", ""),
            (self.path("ROOTLINK"), self.dir, 0, "C:\\\n", ""),  # the link's target
            (self.path("ROOTLINK", "."), self.dir, 0, "C:\\\n", ""),
            ("..", "/", 0, "C:\\\n", ""),
            ("/tmp/..", self.dir, 0, "C:\\\n", ""),
            (self.path("ledger"), self.dir, 1, "", "has no DOS form"),  # hidden by its twin
            (deep, self.dir, 1, "", "has no DOS form"),  # its aliases make more than 67 characters
            (self.path("missing"), self.dir, 1, "", "is not a directory"),
            (self.path("FILE.TXT"), self.dir, 1, "", "is not a directory"),
            ("", self.dir, 1, "", "is not a directory"),
        ]
        for directory, cwd, status, out, err in cases:
            for args in (["--dos-path", directory], ["--dos-path=" + directory]):
                with self.subTest(args=args):
                    got = glqvtest.run(cwd=cwd, args=args)
                    self.assertEqual(got[:2], (status, out.encode()), got)
                    self.assertIn(err.encode(), got[2])
        self.assertEqual(sorted(os.listdir(self.dir)), ["FILE.TXT", "LEDGER", "ROOTLINK", "ledger", "long names"])

    def test_a_dos_named_directory(self):
        glqvtest.need(glqvtest.GLQV)
        # /tmp and a name of its own there: every part a DOS name.
        if os.path.realpath("/tmp") != "/tmp":
            self.skipTest("/tmp is a link")
        for k in range(100):
            name = "GQ%06d" % ((os.getpid() * 100 + k) % 1000000)
            try:
                os.mkdir(os.path.join("/tmp", name))
                break
            except FileExistsError:
                continue
        try:
            os.mkdir(os.path.join("/tmp", name, "Ledger"))
            got = glqvtest.run(cwd=os.path.join("/tmp", name), args=["--dos-path", "Ledger"])
            self.assertEqual(got, (0, ("C:\\TMP\\%s\\LEDGER\n" % name).encode(), b""))
        finally:
            os.rmdir(os.path.join("/tmp", name, "Ledger"))
            os.rmdir(os.path.join("/tmp", name))


if __name__ == "__main__":
    glqvtest.main()
