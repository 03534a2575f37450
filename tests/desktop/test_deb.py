#!/usr/bin/python3
"""The Debian package, in two parts.

    test_deb.py BUILD-DIR SOURCE-DIR lint
    test_deb.py BUILD-DIR SOURCE-DIR install

lint (any user): cpack builds the package from the configured build; its
fields and dependencies are checked, lintian finds no error and no warning
(every tag it gives is printed), and hardening-check finds the packaged
binary built as Debian builds its own.

install (root only): apt-get installs the package, the installed
/usr/bin/request-worker passes hardening-check, shows "Form1" in a private X
server and ends with status 0 when the window is closed, and apt-get removes
the package again, leaving the machine as it was. Exits 77 (skipped) for any
other user, and also when request-worker is already installed or
/usr/bin/request-worker exists, so that it never replaces or removes what
someone else put there. Runs of it from other build trees on the same
machine take turns (a lock file).
"""

import contextlib
import fcntl
import glob
import os
import platform
import re
import subprocess
import sys
import tempfile

# tests/: the harness package.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import harness  # noqa: E402
from checks import Checks  # noqa: E402
from installed_tree import Tree, check_tree  # noqa: E402

PACKAGE = "request-worker"
INSTALLED = "/usr/bin/request-worker"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]
LOCK = "/run/lock/request-worker-deb-test.lock"
LOCK_WAIT = 200.0  # Seconds; another run's whole test takes well under a minute.
BUILD = SOURCE = None  # From the command line.


@contextlib.contextmanager
def machine_turn():
    """Holds the machine-wide lock while the package is in; yields False if
    another run held it for all of LOCK_WAIT."""
    with open(LOCK, "w") as stream:
        def take():
            try:
                fcntl.flock(stream, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

        try:
            harness.wait_until(take, LOCK_WAIT, 0.1, "the other run of this test to finish")
        except TimeoutError:
            yield False
            return
        try:
            yield True
        finally:
            fcntl.flock(stream, fcntl.LOCK_UN)


def package_status():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else "not-installed"


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True, check=True).stdout.strip()


def run_installed(checks):
    with harness.XDesktop(screen="1024x768") as desktop:
        program = desktop.start(INSTALLED)
        window = desktop.wait_for_window("Form1", program)
        checks.equal("the installed program's window", desktop.x.title(window), "Form1")
        checks.equal("its WM_CLASS", desktop.x.wm_class(window), ("request-worker", "request-worker"))
        desktop.x.close_window(window)
        checks.equal("exit status after the window manager's close", program.wait(harness.TIMEOUT), 0)


def build_package(checks, out):
    """cpack's .deb in `out`, its fields checked; None if cpack failed.
    Built under a group-writable umask (an ordinary user's on Debian 13):
    the package's modes must not depend on the builder's."""
    result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                            capture_output=True, text=True, preexec_fn=lambda: os.umask(0o002))
    debs = glob.glob(os.path.join(out, "*.deb"))
    if not checks.true("cpack -G DEB", result.returncode == 0 and len(debs) == 1,
                       (result.stdout + result.stderr).strip().splitlines()[-1:]):
        return None
    deb = debs[0]
    checks.equal("package name", deb_field(deb, "Package"), PACKAGE)
    checks.true("Maintainer is 'Name <address>'", re.fullmatch(r"[^<>@]+ <[^<> ]+@[^<> ]+>",
                                                               deb_field(deb, "Maintainer")),
                deb_field(deb, "Maintainer"))
    # dpkg-shlibdeps' part: the libraries the binary links against. Debian
    # 13 renamed the packages of some (64-bit time_t): libqt6core6t64.
    depends = [d.strip().split()[0] for d in deb_field(deb, "Depends").split(",")]
    linked = ["libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libxcb1"]
    checks.equal("linked libraries missing from Depends",
                 [lib for lib in linked if lib not in depends and f"{lib}t64" not in depends], [])
    return deb


def check_lintian(checks, deb):
    result = subprocess.run(["lintian", "--no-cfg", "--display-level", ">=pedantic", "--tag-display-limit", "0", deb],
                            capture_output=True, text=True)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
    print(f"lintian: {len(tags)} tags" + "".join(f"\n  {tag}" for tag in tags))
    checks.true("lintian ran", result.returncode in (0, 2) and "E: " not in result.stderr, result.stderr.strip())
    checks.equal("lintian errors and warnings", [tag for tag in tags if tag[0] in "EW"], [])


def system_start_files_have_cet():
    """Whether the C library's start files are marked for control-flow
    protection: the linker marks a program only if every object in it is."""
    crti = subprocess.run(["g++", "-print-file-name=crti.o"], capture_output=True, text=True).stdout.strip()
    notes = subprocess.run(["readelf", "-n", crti], capture_output=True, text=True).stdout
    return "x86 feature: IBT, SHSTK" in notes


def check_hardening(checks, binary):
    """hardening-check finds every protection; a "no" fails. Control-flow
    protection is the one exception where this system's own start files
    lack the mark (Debian 12's glibc): the program can then carry no mark
    whatever it is compiled with, so its code is checked for the
    landing pads -fcf-protection puts at every function's entry.
    Branch protection (BTI, PAC) is ARM's: Debian 13's hardening-check
    reports it on every architecture.
    A sanitizer build is configured without the hardening and keeps its own
    flags: there is nothing to check."""
    if os.environ.get("REQUEST_WORKER_HARDENING", "ON").upper() in ("OFF", "0", "FALSE", "NO"):
        print(f"hardening-check {binary}: not checked, this build is configured with REQUEST_WORKER_HARDENING=OFF")
        return
    result = subprocess.run(["hardening-check", binary], capture_output=True, text=True)
    lines = [line.strip() for line in result.stdout.splitlines()[1:] if ":" in line]
    print("hardening-check " + binary + "".join(f"\n  {line}" for line in lines))
    checks.true("hardening-check read the binary", len(lines) >= 6, result.stderr.strip())
    marks_possible = system_start_files_have_cet()
    for line in lines:
        name, verdict = (part.strip() for part in line.split(":", 1))
        if name == "Branch Protection" and platform.machine() != "aarch64":
            continue
        if name == "Control flow integrity" and verdict.startswith("no") and not marks_possible:
            code = subprocess.run(["objdump", "-d", binary], capture_output=True, text=True).stdout
            # Built without it, a program has the few the compiler's own
            # start files bring; with it, hundreds.
            pads = code.count("endbr64")
            checks.true("control-flow landing pads (the C library's start files carry no CET mark)", pads >= 100,
                        f"{pads} endbr64")
            continue
        checks.true(f"hardening: {name}", not verdict.startswith("no"), verdict)


def lint():
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="rw-deb-") as out:
        deb = build_package(checks, out)
        if deb is None:
            return checks.status("deb lint")
        check_lintian(checks, deb)
        unpacked = os.path.join(out, "unpacked")
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        check_hardening(checks, os.path.join(unpacked, INSTALLED.lstrip("/")))
        files = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
        for path in ("./usr/share/man/man1/request-worker.1.gz", "./usr/share/doc/request-worker/copyright",
                     "./usr/share/doc/request-worker/changelog.gz"):
            checks.true(f"the package carries {path}", path in files.split(), "")
    return checks.status("deb lint")


def main():
    global BUILD, SOURCE
    BUILD, SOURCE, mode = sys.argv[1:4]
    if mode == "lint":
        return lint()
    if os.geteuid() != 0:
        print("skipped: installing a package into the system needs root")
        return harness.SKIP
    with machine_turn() as ours:
        if not ours:
            print(f"skipped: another run held {LOCK} for {LOCK_WAIT:.0f} s")
            return harness.SKIP
        return install_run_remove()


def install_run_remove():
    if package_status() != "not-installed" or os.path.lexists(INSTALLED):
        print(f"skipped: {PACKAGE} is already on this machine ({package_status()}, {INSTALLED})")
        return harness.SKIP
    checks = Checks()
    files = []
    with tempfile.TemporaryDirectory(prefix="rw-deb-") as out:
        os.chmod(out, 0o755)  # apt reads local packages as its own unprivileged user.
        deb = build_package(checks, out)
        if deb is None:
            return checks.status("deb")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            result = subprocess.run(APT + ["install", "--no-install-recommends", deb], env=env, capture_output=True,
                                    text=True)
            if not checks.true("apt-get install ./package.deb", result.returncode == 0,
                               result.stderr.strip().splitlines()[-3:]):
                return checks.status("deb")
            checks.equal("package status", package_status(), "install ok installed")
            files = subprocess.run(["dpkg-query", "-L", PACKAGE], capture_output=True, text=True).stdout.split()
            files = [f for f in files if os.path.isfile(f)]
            entries = [os.path.basename(f)[:-len(".desktop")] for f in files
                       if f.startswith("/usr/share/applications/") and f.endswith(".desktop")]
            checks.true("the package installs one desktop entry", len(entries) == 1, entries)
            if entries:
                check_tree(checks, Tree("/usr", entries[0]), os.path.join(SOURCE, "resources", "MAINICON.xpm"))
            check_hardening(checks, INSTALLED)
            run_installed(checks)
        finally:
            result = subprocess.run(APT + ["remove", PACKAGE], env=env, capture_output=True, text=True)
            checks.true("apt-get remove", result.returncode == 0, result.stderr.strip().splitlines()[-3:])
            checks.equal("package status after removal", package_status(), "not-installed")
            checks.true("the binary is gone", not os.path.lexists(INSTALLED), INSTALLED)
            checks.equal("the package's files left behind", [f for f in files if os.path.lexists(f)], [])
    return checks.status("deb")


if __name__ == "__main__":
    sys.exit(main())
