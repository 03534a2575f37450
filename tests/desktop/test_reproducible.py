#!/usr/bin/python3
"""The Debian package, built twice from the same source as the README says
(scripts/setup --package, then cpack -G DEB in the build tree), must be the
same bytes, and so must the program in the two build trees.

    test_reproducible.py SOURCE-DIR

The two builds differ in all that a build must not depend on: the
checkout's path, the build tree's (inside the checkout, and outside it),
the files' modification times, the umask, the locale and the time zone.
SOURCE_DATE_EPOCH is unset for both, so the package's dates must come from
the source itself: from the last commit in a git checkout (each copy is a
clone of the source, with the working tree's changes on top), and from the
changelog's release time in a source that is not one. When the packages
differ, diffoscope (diffoscope-minimal) names what differs.
"""

import email.utils
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from checks import Checks  # noqa: E402

DEB = "request-worker_1.0.0_amd64.deb"
PROGRAM = "request-worker"
# What the package is built from, as CPack's source package leaves out.
NOT_SOURCE = shutil.ignore_patterns(".git", "build*", "__pycache__")
DIFF_LINES = 120  # Of diffoscope's report, enough to name every difference.
# Modification times of the second copy's files: a day in 2001, a minute apart.
OLD_TIME = 1000000000


def run(argv, log, **kwargs):
    """Runs a build step, its output to `log`; raises with the log's end."""
    with open(log, "ab") as stream:
        stream.write(f"$ {' '.join(argv)}\n".encode())
        stream.flush()
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        with open(log, encoding="utf-8", errors="replace") as stream:
            tail = "".join(stream.readlines()[-25:])
        raise RuntimeError(f"{' '.join(argv)} failed ({result.returncode}); the end of {log}:\n{tail}")


def is_git_checkout(directory):
    if not shutil.which("git"):
        return False
    result = subprocess.run(["git", "-C", directory, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    return result.returncode == 0 and os.path.realpath(result.stdout.strip()) == os.path.realpath(directory)


def tracked_files(directory):
    """The files git shows in the working tree: those it tracks, and new ones
    it does not ignore."""
    out = subprocess.run(["git", "-C", directory, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         capture_output=True, check=True).stdout
    return [os.fsdecode(name) for name in out.split(b"\0") if name]


def copy_source(source, copy, log):
    """`copy` made from `source`: a clone with the working tree's files on
    top where it is a git checkout, the source's files otherwise.
    Returns the files, relative to `copy`."""
    if not is_git_checkout(source):
        shutil.copytree(source, copy, ignore=NOT_SOURCE, symlinks=True)
        return [os.path.relpath(os.path.join(top, name), copy) for top, _, names in os.walk(copy) for name in names]
    run(["git", "clone", "--quiet", "--no-hardlinks", source, copy], log)
    files = tracked_files(source)
    for name in files:
        original, target = os.path.join(source, name), os.path.join(copy, name)
        if os.path.lexists(original):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(original, target, follow_symlinks=False)
        elif os.path.lexists(target):
            os.remove(target)
    return [name for name in files if os.path.lexists(os.path.join(copy, name))]


def turkish_locale(directory):
    """Environment for a Turkish locale built into `directory` (its
    dotted and dotless i trip case-folding), or None where localedef cannot
    build one."""
    result = subprocess.run(["localedef", "-i", "tr_TR", "-f", "UTF-8", os.path.join(directory, "tr_TR.UTF-8")],
                            capture_output=True)
    if result.returncode not in (0, 1) or not os.path.isdir(os.path.join(directory, "tr_TR.UTF-8")):
        return None
    return {"LOCPATH": directory, "LANG": "tr_TR.UTF-8", "LC_ALL": "tr_TR.UTF-8"}


def build(copy, build_dir, env, umask, log):
    """The README's two commands; returns the package's and the program's
    paths."""
    def with_umask():
        os.umask(umask)

    run([os.path.join(copy, "scripts", "setup"), "--package", build_dir], log, cwd=copy, env=env,
        preexec_fn=with_umask)
    run(["cpack", "-G", "DEB"], log, cwd=build_dir, env=env, preexec_fn=with_umask)
    return os.path.join(build_dir, DEB), os.path.join(build_dir, PROGRAM)


def read(path):
    with open(path, "rb") as stream:
        return stream.read()


def ar_member_times(deb):
    """(name, mtime) of each member of the .deb's ar archive."""
    data = read(deb)
    members, offset = [], 8  # After "!<arch>\n".
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        name, mtime, size = header[:16].decode().strip(), int(header[16:28]), int(header[48:58])
        members.append((name.rstrip("/"), mtime))
        offset += 60 + size + (size & 1)
    return members


def package_files(deb):
    """The members of the package's file system tree."""
    tree = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(tree)) as archive:
        return archive.getmembers(), {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}


def changelog_time(contents):
    """The release time of the changelog's latest entry, as dpkg reads it."""
    for line in gzip.decompress(contents).decode().splitlines():
        if line.startswith(" -- "):
            return int(email.utils.parsedate_to_datetime(line.split("  ", 1)[1]).timestamp())
    raise RuntimeError("the package's changelog has no trailer line (' -- Name <address>  date')")


def expected_time(copy):
    if not is_git_checkout(copy):
        return None
    return int(subprocess.run(["git", "-C", copy, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                              check=True).stdout)


def report_difference(first, second):
    if not shutil.which("diffoscope"):
        print(f"  diffoscope is not installed (diffoscope-minimal): compare {first} and {second} by hand")
        return
    result = subprocess.run(["diffoscope", "--no-progress", "--text", "-", first, second], capture_output=True,
                            text=True)
    lines = result.stdout.splitlines()
    print("".join(f"\n  {line}" for line in lines[:DIFF_LINES]).lstrip("\n"))
    if len(lines) > DIFF_LINES:
        print(f"  ... ({len(lines) - DIFF_LINES} more lines)")
    if result.returncode not in (0, 1):
        print(f"  diffoscope failed ({result.returncode}): {result.stderr.strip()}")


def main():
    source = os.path.realpath(sys.argv[1])
    checks = Checks()
    work = tempfile.mkdtemp(prefix="rw-reproducible-")
    try:
        base = {k: v for k, v in os.environ.items()
                if k != "SOURCE_DATE_EPOCH" and not k.startswith("LC_") and k not in ("LANG", "LANGUAGE", "TZ")}
        first_copy = os.path.join(work, "one", "request-worker")
        second_copy = os.path.join(work, "somewhere-else", "a-deeper-folder", "src")
        first_build = os.path.join(first_copy, "build")
        second_build = os.path.join(work, "out-of-tree", "build-two")
        log = os.path.join(work, "build.log")
        # The second copy is made from the first, so that both are of one
        # commit even if the source gets a new one meanwhile.
        copy_source(source, first_copy, log)
        files = copy_source(first_copy, second_copy, log)
        # The second copy's files are years older than the first's, each
        # at its own minute.
        for index, name in enumerate(sorted(files)):
            os.utime(os.path.join(second_copy, name), (OLD_TIME + 60 * index,) * 2, follow_symlinks=False)
        locales = os.path.join(work, "locales")
        os.makedirs(locales)
        turkish = turkish_locale(locales)
        if turkish is None:
            print("note: localedef could not build tr_TR.UTF-8 here: the second build runs in the C locale")
            turkish = {"LC_ALL": "C"}
        first_env = dict(base, LANG="C.UTF-8", TZ="UTC")
        second_env = dict(base, TZ="XYZ-14", **turkish)  # Fourteen hours east of UTC.
        print(f"first build: {first_copy}, built in {first_build}, umask 022, LANG=C.UTF-8, TZ=UTC")
        first_deb, first_program = build(first_copy, first_build, first_env, 0o022, log)
        print(f"second build: {second_copy}, built in {second_build}, umask 077, "
              f"LC_ALL={second_env['LC_ALL']}, TZ={second_env['TZ']}, files dated 2001")
        second_deb, second_program = build(second_copy, second_build, second_env, 0o077, log)

        if not checks.true("the two packages are the same bytes", read(first_deb) == read(second_deb),
                           f"{first_deb} and {second_deb}"):
            report_difference(first_deb, second_deb)
        if not checks.true("the two programs are the same bytes", read(first_program) == read(second_program),
                           f"{first_program} and {second_program}"):
            report_difference(first_program, second_program)
        for program, copy, build_dir in ((first_program, first_copy, first_build),
                                         (second_program, second_copy, second_build)):
            contents = read(program)
            named = [path for path in (copy, build_dir, work) if os.fsencode(path) in contents]
            checks.equal(f"build paths named in {program}", named, [])

        # The dates are the source's: the last commit's, or in a source
        # that is not a checkout the changelog's.
        members, contents = package_files(first_deb)
        changelog = contents.get("./usr/share/doc/request-worker/changelog.gz")
        if not checks.true("the package carries its changelog", changelog is not None, ""):
            return checks.status("deb reproducible")
        expected = expected_time(first_copy)
        if expected is None:
            expected = changelog_time(changelog)
            print(f"the source is not a git checkout: the package's dates are the changelog's, {expected}")
        else:
            print(f"the package's dates are the last commit's, {expected}")
        checks.equal("the .deb's members whose date is not the source's",
                     [(name, mtime) for name, mtime in ar_member_times(first_deb) if mtime != expected], [])
        checks.equal("the package's files whose date is not the source's",
                     [(m.name, int(m.mtime)) for m in members if int(m.mtime) != expected], [])
        checks.equal("the package's files not owned by root",
                     [(m.name, m.uname, m.gname) for m in members if (m.uid, m.gid, m.uname, m.gname) !=
                      (0, 0, "root", "root")], [])
    except RuntimeError as error:
        checks.true("both builds", False, str(error))
    finally:
        shutil.rmtree(work)
    return checks.status("deb reproducible")


if __name__ == "__main__":
    sys.exit(main())
