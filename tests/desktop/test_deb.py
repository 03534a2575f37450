#!/usr/bin/python3
"""The Debian package, end to end: cpack builds it from the configured build,
apt-get installs it, the installed /usr/bin/request-worker shows "Form1" in
a private X server and ends with status 0 when the window is closed, and
apt-get removes the package again, leaving the machine as it was.

    test_deb.py BUILD-DIR SOURCE-DIR

Root only (it installs into /usr); exits 77 (skipped) otherwise, and also
when request-worker is already installed or /usr/bin/request-worker exists,
so that it never replaces or removes what someone else put there. Runs of
it from other build trees on the same machine take turns (a lock file).
"""

import contextlib
import fcntl
import glob
import os
import subprocess
import sys
import tempfile

import desktop_session as ds
from checks import Checks
from installed_tree import Tree, check_tree

PACKAGE = "request-worker"
INSTALLED = "/usr/bin/request-worker"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]
LOCK = "/run/lock/request-worker-deb-test.lock"
LOCK_WAIT = 200.0  # Seconds; another run's whole test takes well under a minute.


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
            ds.wait_until(take, LOCK_WAIT, 0.1, "the other run of this test to finish")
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
    with ds.XDesktop(screen="1024x768") as desktop:
        program = desktop.start(INSTALLED)
        window = desktop.wait_for_window("Form1", program)
        checks.equal("the installed program's window", desktop.x.title(window), "Form1")
        checks.equal("its WM_CLASS", desktop.x.wm_class(window), ("request-worker", "request-worker"))
        desktop.x.close_window(window)
        checks.equal("exit status after the window manager's close", program.wait(ds.TIMEOUT), 0)


def main():
    build, source = sys.argv[1:3]
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return ds.SKIP
    with machine_turn() as ours:
        if not ours:
            print(f"skipped: another run held {LOCK} for {LOCK_WAIT:.0f} s")
            return ds.SKIP
        return install_run_remove(build, source)


def install_run_remove(build, source):
    if package_status() != "not-installed" or os.path.lexists(INSTALLED):
        print(f"skipped: {PACKAGE} is already on this machine ({package_status()}, {INSTALLED})")
        return ds.SKIP
    checks = Checks()
    files = []
    with tempfile.TemporaryDirectory(prefix="rw-deb-") as out:
        os.chmod(out, 0o755)  # apt reads local packages as its own unprivileged user.
        result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                                 "-B", out], capture_output=True, text=True)
        debs = glob.glob(os.path.join(out, "*.deb"))
        if not checks.true("cpack -G DEB", result.returncode == 0 and len(debs) == 1,
                           (result.stdout + result.stderr).strip().splitlines()[-1:]):
            return checks.status("deb")
        deb = debs[0]
        checks.equal("package name", deb_field(deb, "Package"), PACKAGE)
        # dpkg-shlibdeps' part: the libraries the binary links against.
        depends = [d.strip().split()[0] for d in deb_field(deb, "Depends").split(",")]
        linked = ["libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libxcb1"]
        checks.equal("linked libraries missing from Depends", [lib for lib in linked if lib not in depends], [])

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
                check_tree(checks, Tree("/usr", entries[0]), os.path.join(source, "resources", "MAINICON.xpm"))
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
