#!/usr/bin/python3
"""`cmake --install` puts the program, its desktop entry, its icons, its
metainfo and its manual page where a desktop and man look, all under the
prefix it is given.

    test_install.py BUILD-DIR SOURCE-DIR
"""

import os
import subprocess
import sys
import tempfile

from checks import Checks
from installed_tree import ICON_SIZES, Tree, check_tree


def install(checks, build, prefix, root):
    """Stages an install for `prefix` under `root`; the files, relative to the root."""
    result = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                            env=dict(os.environ, DESTDIR=root), capture_output=True, text=True)
    checks.true(f"cmake --install --prefix {prefix}", result.returncode == 0, result.stderr.strip())
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names)


def main():
    build, source = sys.argv[1:3]
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="rw-install-") as tmp:
        # /usr, as a distribution installs it, checked as a desktop and a
        # software catalogue indexer would read it.
        root = os.path.join(tmp, "usr-root")
        usr_files = install(checks, build, "/usr", root)
        tree = Tree(os.path.join(root, "usr"))
        expected = sorted(["bin/request-worker", f"share/applications/{tree.app_id}.desktop",
                           f"share/metainfo/{tree.app_id}.metainfo.xml",
                           f"share/icons/hicolor/scalable/apps/{tree.app_id}.svg",
                           "share/man/man1/request-worker.1.gz", "share/doc/request-worker/copyright",
                           "share/doc/request-worker/changelog.gz"]
                          + [f"share/icons/hicolor/{s}x{s}/apps/{tree.app_id}.png" for s in ICON_SIZES])
        checks.equal("installed files", usr_files, [f"usr/{f}" for f in expected])
        check_tree(checks, tree, os.path.join(source, "resources", "MAINICON.xpm"), root=root)

        # Any other prefix: every destination is relative to it.
        prefix = "/opt/request-worker"
        checks.equal(f"installed files for --prefix {prefix}", install(checks, build, prefix, os.path.join(tmp, "opt")),
                     [f"opt/request-worker/{f}" for f in expected])
    return checks.status("install")


if __name__ == "__main__":
    sys.exit(main())
