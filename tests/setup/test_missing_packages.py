#!/usr/bin/python3
"""scripts/missing-packages against a dpkg-query that answers from a table:
which states of a package count as on the machine (its files are there,
also while another install runs its triggers), and how the lists are read."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(sys.argv.pop(1), "scripts", "missing-packages")

# Package name: what `dpkg-query -W -f='${Status}'` prints (None: it knows
# no such package and fails), and whether setup must install it.
STATES = {
    "pkg-installed": ("install ok installed", False),
    "pkg-held": ("hold ok installed", False),
    "pkg-triggers-pending": ("install ok triggers-pending", False),
    "pkg-triggers-awaited": ("install ok triggers-awaited", False),
    "pkg-in-trigger-run": ("install ok half-configured", False),
    "pkg-being-unpacked": ("install ok unpacked", False),
    "pkg-removed": ("deinstall ok config-files", True),
    "pkg-not-installed": ("unknown ok not-installed", True),
    "pkg-broken-unpack": ("install reinstreq half-installed", True),
    "pkg-unknown": (None, True),
}

FAKE_DPKG_QUERY = """#!/usr/bin/python3
import sys
table = dict(line.rstrip("\\n").split("=", 1) for line in open(sys.argv[0] + ".table"))
package = sys.argv[-1]
if package not in table:
    print(f"dpkg-query: no packages found matching {package}", file=sys.stderr)
    sys.exit(1)
print(table[package], end="")
"""


class MissingPackages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="rw-missing-")
        self.addCleanup(self.dir.cleanup)
        fake = os.path.join(self.dir.name, "dpkg-query")
        with open(fake, "w") as stream:
            stream.write(FAKE_DPKG_QUERY)
        os.chmod(fake, 0o755)
        with open(fake + ".table", "w") as stream:
            for package, (status, _) in STATES.items():
                if status is not None:
                    stream.write(f"{package}={status}\n")

    def missing(self, *lists):
        paths = []
        for number, text in enumerate(lists):
            path = os.path.join(self.dir.name, f"list-{number}.txt")
            with open(path, "w") as stream:
                stream.write(text)
            paths.append(path)
        env = dict(os.environ, PATH=f"{self.dir.name}:{os.environ['PATH']}")
        result = subprocess.run([SCRIPT, *paths], env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_only_packages_whose_files_are_not_there_are_missing(self):
        missing = self.missing("".join(f"{package}\n" for package in STATES))
        self.assertEqual(missing, [package for package, (_, wanted) in STATES.items() if wanted])

    def test_lists_are_read_for_their_first_word_once_without_comments(self):
        first = "# a comment\n\npkg-unknown  # why it is needed\n   \npkg-installed\n"
        second = "pkg-unknown\npkg-removed extra words\n"
        self.assertEqual(self.missing(first, second), ["pkg-unknown", "pkg-removed"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
