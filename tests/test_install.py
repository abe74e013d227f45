"""What the build installs: the manual pages render without a warning and hold
every section a user looks for, and `cmake --install` lays out the programs, the
gzipped pages, the documents and the sample ledger under the prefix (DESTDIR
staging included)."""
import gzip
import os
import re
import shutil
import subprocess

import glqvtest

PAGES = ("glqv", "glqv-ledger", "glqv-convert")
SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES")


def converter_built():
    return os.path.exists(glqvtest.CONVERT)


class ManPages(glqvtest.Scratch):
    def test_each_page_renders_without_a_warning(self):
        groff = shutil.which("groff")
        if not groff:
            self.skipTest("groff is not installed (Debian: groff-base)")
        for page in PAGES:
            with self.subTest(page=page):
                source = os.path.join(glqvtest.BUILD, "man", page + ".1")
                glqvtest.need(source)
                proc = subprocess.run([groff, "-man", "-ww", "-z", source], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr.decode("latin-1")), (0, ""))
                with open(source, encoding="latin-1") as f:
                    text = f.read()
                headings = [line[4:].strip('"') for line in text.splitlines() if line.startswith(".SH ")]
                for section in SECTIONS:
                    self.assertIn(section, headings)
                self.assertNotIn("@", text.splitlines()[0])  # the version filled in


class Layout(glqvtest.Scratch):
    def expected(self):
        files = {"usr/bin/glqv", "usr/bin/glqv-ledger",
                 "usr/share/man/man1/glqv.1.gz", "usr/share/man/man1/glqv-ledger.1.gz",
                 "usr/share/doc/glqv/README.md", "usr/share/doc/glqv/changelog.gz",
                 "usr/share/doc/glqv/copyright",
                 "usr/share/doc/glqv/examples/ledger.csv", "usr/share/doc/glqv/examples/GLACCT.DAT",
                 "usr/share/doc/glqv/examples/GLATREE.DAT", "usr/share/lintian/overrides/glqv"}
        # Every picture the installed README shows is installed beside it.
        with open(os.path.join(glqvtest.SOURCE, "README.md"), encoding="utf-8") as f:
            files |= {"usr/share/doc/glqv/" + p for p in re.findall(r"\]\((docs/[^)]+\.png)\)", f.read())}
        if converter_built():
            files |= {"usr/bin/glqv-convert", "usr/share/man/man1/glqv-convert.1.gz"}
        return files

    def test_staged_install(self):
        cmake = shutil.which("cmake")
        if not cmake:
            self.skipTest("cmake is not installed")
        glqvtest.need(glqvtest.GLQV, glqvtest.LEDGER)
        stage = self.path("stage")
        proc = subprocess.run([cmake, "--install", glqvtest.BUILD, "--prefix", "/usr"],
                              env=dict(os.environ, DESTDIR=stage), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode("latin-1"))
        found = set()
        for top, _, names in os.walk(stage):
            for name in names:
                found.add(os.path.relpath(os.path.join(top, name), stage))
        self.assertEqual(found, self.expected())
        for name in sorted(found):
            full = os.path.join(stage, name)
            if name.startswith("usr/bin/"):
                self.assertTrue(os.access(full, os.X_OK), name)
                proc = subprocess.run([full, "--version"], stdout=subprocess.PIPE, timeout=30)
                self.assertEqual(proc.returncode, 0, name)
            if name.endswith(".gz"):
                with open(full, "rb") as f:
                    head = f.read(10)
                # gzip -9n: no file name, no time stamp, the best compression.
                self.assertEqual(head[3] & 0x08, 0, name)
                self.assertEqual(head[4:8], b"\0\0\0\0", name)
                self.assertEqual(head[8], 2, name)
                with gzip.open(full) as f:
                    self.assertTrue(f.read())
        with open(os.path.join(stage, "usr/share/doc/glqv/examples/GLACCT.DAT"), "rb") as f, \
                open(os.path.join(glqvtest.EXAMPLES, "GLACCT.DAT"), "rb") as g:
            self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    glqvtest.main()
