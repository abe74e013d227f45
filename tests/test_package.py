"""The Debian package as a user gets it: built by CPack, lintian finds no error in
it, and `apt-get install ./glqv_VERSION_ARCH.deb` gives programs that work from
PATH (the version, a ledger built from the packaged sample, a scripted budget
template job in a directory whose name holds blanks), until the package is
removed again and every path it listed is gone. Installing needs root and a
machine without a glqv package of its own; the package is removed however a
step ends. CTest runs this test alone (RUN_SERIAL)."""
import contextlib
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

import glqvtest

TEMPLATE_JOB = glqvtest.answers("Y", "", "3", "BUDGET", "", "Y", "Annual Operating Budget", "1", "Y", "Y",
                                "N", "4000", "6999", "N", "0")


def quiet_env():
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C")
    env.pop("GLQV_DRIVES", None)
    return env


@contextlib.contextmanager
def machine_lock():
    """Holds the machine-wide lock of this test, so that two builds on one machine
    never install and remove the package at once; a stop by SIGTERM (CTest's, say)
    still runs the removal."""
    directory = "/var/lock" if os.path.isdir("/var/lock") else tempfile.gettempdir()
    with open(os.path.join(directory, "glqv-package-test.lock"), "a") as f:
        waited = 0
        while True:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if waited >= 600:
                    raise AssertionError("another package test held the lock for 600 s")
                time.sleep(1)
                waited += 1
        def stop(signum, frame):
            raise SystemExit("stopped by signal %d" % signum)
        before = signal.signal(signal.SIGTERM, stop)
        try:
            yield
        finally:
            signal.signal(signal.SIGTERM, before)


def command(args, timeout=600, cwd=None, stdin=b"", finish=False):
    """Runs a command; returns (status, output and error text). With `finish`, a
    stop of this test (a signal) lets the command finish first: apt-get and dpkg
    are never cut off in the middle of their work."""
    with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out:
        given.write(stdin)
        given.seek(0)
        proc = subprocess.Popen(args, stdin=given, stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                env=quiet_env())
        try:
            status = proc.wait(timeout=timeout)
        except BaseException as stop:
            if not finish or isinstance(stop, subprocess.TimeoutExpired):
                proc.kill()
            proc.wait()
            raise
        out.seek(0)
        return status, out.read().decode("utf-8", "replace")


def purge():
    """Removes the package (waiting while another dpkg holds its lock); returns
    (status, text)."""
    for _ in range(300):
        status, text = command(["dpkg", "--purge", "glqv"], finish=True)
        if status == 0 or "lock" not in text:
            break
        time.sleep(1)
    return status, text


class Package(glqvtest.Scratch):
    deb = None
    why = None

    @classmethod
    def setUpClass(cls):
        # The package is built afresh from the build, into a directory of its own.
        if os.environ.get("GLQV_SANITIZED") == "1":
            cls.why = "a sanitized build is not packaged: make package packs the build of make"
            return
        cpack = shutil.which("cpack")
        config = os.path.join(glqvtest.BUILD, "CPackConfig.cmake")
        if not cpack or not os.path.exists(config):
            cls.why = "cpack or the build's CPackConfig.cmake is missing"
            return
        if not os.path.exists(glqvtest.CONVERT):
            cls.why = "glqv-convert is not built (libzip missing), so there is no package"
            return
        cls.out = tempfile.mkdtemp(prefix="glqv-deb-")
        status, text = command([cpack, "--config", config, "-B", cls.out], cwd=glqvtest.BUILD)
        found = glob.glob(os.path.join(cls.out, "glqv_*.deb"))
        if status != 0 or len(found) != 1:
            shutil.rmtree(cls.out, ignore_errors=True)
            raise AssertionError("cpack failed (status %d):\n%s" % (status, text[-4000:]))
        cls.deb = found[0]

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "out", None):
            shutil.rmtree(cls.out, ignore_errors=True)

    def setUp(self):
        super().setUp()
        if self.why:
            self.skipTest(self.why)

    def test_named_for_its_version_and_lintian_finds_no_error(self):
        with open(os.path.join(glqvtest.SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
            version = f.read().split("project(glqv VERSION ", 1)[1].split()[0]
        status, arch = command(["dpkg", "--print-architecture"], timeout=30)
        self.assertEqual(os.path.basename(self.deb), "glqv_%s_%s.deb" % (version, arch.strip()))
        status, fields = command(["dpkg-deb", "-f", self.deb, "Depends", "Section", "Description"], timeout=60)
        self.assertEqual(status, 0, fields)
        for want in ("libc6", "libzip", "libxlsxwriter", "Section: utils", "General Ledger"):
            self.assertIn(want, fields)
        lintian = shutil.which("lintian")
        if not lintian:
            self.skipTest("lintian is not installed")
        status, report = command([lintian, self.deb])
        errors = [line for line in report.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], report)

    def test_installed_from_the_package_and_removed_again(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        for tool in ("apt-get", "dpkg", "dpkg-query"):
            if not shutil.which(tool):
                self.skipTest("%s is missing" % tool)
        with machine_lock():
            self.install_use_and_remove()

    def install_use_and_remove(self):
        status, state = command(["dpkg-query", "-W", "-f=${Status}", "glqv"], timeout=60)
        if status == 0 and "installed" in state and "not-installed" not in state:
            self.skipTest("a glqv package is already installed on this machine")
        apt = ["apt-get", "install", "-y", "-q", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300",
               "-o", "Dpkg::Use-Pty=0", os.path.abspath(self.deb)]
        listed = []
        try:
            status, text = command(apt, timeout=900, finish=True)
            self.assertEqual(status, 0, text[-4000:])
            status, text = command(["dpkg", "-L", "glqv"], timeout=60)
            self.assertEqual(status, 0, text)
            listed = [line for line in text.splitlines() if line.startswith("/")]
            self.use_from_path(listed)
        finally:
            status, text = purge()
        self.assertEqual(status, 0, text)
        self.assertTrue(listed)
        for path in listed:
            if os.path.lexists(path):
                # Only a directory that another package holds too stays.
                owner, text = command(["dpkg", "-S", path], timeout=60)
                self.assertTrue(os.path.isdir(path) and owner == 0, "%s is left" % path)

    def use_from_path(self, listed):
        for name in ("glqv", "glqv-ledger", "glqv-convert"):
            self.assertIn("/usr/bin/" + name, listed)
            self.assertEqual(shutil.which(name, path="/usr/local/bin:/usr/bin:/bin"), "/usr/bin/" + name)
        self.assertIn("/usr/share/man/man1/glqv.1.gz", listed)
        status, text = command(["glqv", "--version"], timeout=30)
        self.assertEqual((status, text.split()[0]), (0, "glqv"))

        ledger = self.path("My Ledger 2024")
        os.mkdir(ledger)
        sample = "/usr/share/doc/glqv/examples/ledger.csv"
        self.assertIn(sample, listed)
        status, text = command(["glqv-ledger", "build", sample, ledger], timeout=60)
        self.assertEqual(status, 0, text)
        status, text = command(["glqv"], cwd=ledger, stdin=TEMPLATE_JOB, timeout=60)
        self.assertEqual(status, 0, text)
        self.assertIn("Exiting back to the system...", text)
        status, text = command(["glqv-convert", "BUDGET.QV", "BUDGET.xlsx"], cwd=ledger, timeout=60)
        self.assertEqual(status, 0, text)
        self.assertEqual(sorted(os.listdir(ledger)), ["BUDGET.QV", "BUDGET.xlsx", "GLACCT.DAT", "GLATREE.DAT"])


if __name__ == "__main__":
    glqvtest.main()
