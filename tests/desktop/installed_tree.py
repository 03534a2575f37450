#!/usr/bin/python3
"""Reads and checks an installed tree (a prefix): the desktop entry, the
icons and the metainfo, as a desktop and a software catalogue would find them.
Shared by the install test and the package test."""

import configparser
import glob
import os
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image

ICON_SIZES = (32, 64, 128, 256)


def read_xpm(path):
    """The XPM's pixels as rows of (r, g, b, a), read without Qt."""
    with open(path, encoding="ascii") as stream:
        strings = re.findall(r'"((?:[^"\\]|\\.)*)"', stream.read())
    width, height, colours, per_pixel = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        key, rest = line[:per_pixel], line[per_pixel:].split()
        value = rest[rest.index("c") + 1]
        if value.lower() == "none":
            palette[key] = (0, 0, 0, 0)
        else:
            palette[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
    rows = []
    for line in strings[1 + colours:1 + colours + height]:
        rows.append([palette[line[i:i + per_pixel]] for i in range(0, width * per_pixel, per_pixel)])
    return rows


def image_rows(image):
    image = image.convert("RGBA")
    data = list(image.getdata())
    return [data[y * image.width:(y + 1) * image.width] for y in range(image.height)]


def normalised(rows):
    # A fully transparent pixel has no colour.
    return [[p if p[3] else (0, 0, 0, 0) for p in row] for row in rows]


def scaled_rows(rows, factor):
    return [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


class Tree:
    """An installed prefix: root/bin, root/share/..."""

    def __init__(self, prefix, app_id=None):
        """The tree's one desktop entry, or the one of `app_id` in a shared tree."""
        self.prefix = prefix
        entries = glob.glob(os.path.join(prefix, "share", "applications", f"{app_id or '*'}.desktop"))
        if len(entries) != 1:
            raise AssertionError(f"expected one desktop entry under {prefix}, found {entries}")
        self.entry_path = entries[0]
        self.app_id = os.path.basename(self.entry_path)[:-len(".desktop")]
        self.metainfo_path = os.path.join(prefix, "share", "metainfo", f"{self.app_id}.metainfo.xml")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(self.entry_path, encoding="utf-8")
        self.entry = dict(parser["Desktop Entry"])

    def icon_path(self, size):
        directory = "scalable" if size == "scalable" else f"{size}x{size}"
        extension = "svg" if size == "scalable" else "png"
        return os.path.join(self.prefix, "share", "icons", "hicolor", directory, "apps",
                            f"{self.entry['Icon']}.{extension}")

    def files(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.prefix)
                      for d, _, names in os.walk(self.prefix) for f in names)


def check_tree(checks, tree, xpm_path, root=None):
    """Everything a desktop needs of an installed prefix; `root` is the
    file-system root it sits in (for appstreamcli validate-tree)."""
    result = subprocess.run(["desktop-file-validate", tree.entry_path], capture_output=True, text=True)
    checks.true("desktop-file-validate", result.returncode == 0 and not result.stdout.strip(),
                f"exit {result.returncode} {result.stdout.strip()}")
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", tree.metainfo_path],
                            capture_output=True, text=True)
    checks.true("appstreamcli validate --no-net", result.returncode == 0, result.stdout.strip().splitlines()[-1:])
    if root is not None:
        result = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--no-color", root],
                                capture_output=True, text=True)
        checks.true("appstreamcli validate-tree --no-net", result.returncode == 0,
                    result.stdout.strip().splitlines()[-1:])

    # The entry starts the installed program, shows the installed icon, and
    # is the one the metainfo launches.
    checks.true("reverse-DNS application id", re.fullmatch(r"[a-z][a-z0-9]*(\.[A-Za-z_][A-Za-z0-9_]*){2,}",
                                                          tree.app_id) is not None, tree.app_id)
    binary = os.path.join(tree.prefix, "bin", tree.entry.get("Exec", "").split()[0])
    checks.true("Exec names the installed binary", os.access(binary, os.X_OK), binary)
    checks.equal("Icon is the application id", tree.entry.get("Icon"), tree.app_id)
    checks.equal("StartupWMClass is the program's X11 class", tree.entry.get("StartupWMClass"), "request-worker")
    metainfo = ElementTree.parse(tree.metainfo_path).getroot()
    checks.equal("metainfo id", metainfo.findtext("id"), tree.app_id)
    checks.equal("metainfo launchable", metainfo.findtext("launchable"), os.path.basename(tree.entry_path))
    checks.equal("metainfo provides the binary", metainfo.findtext("provides/binary"), "request-worker")

    # The icons are MAINICON's own pixels: at 32 exactly, larger ones each
    # pixel a whole square, and the SVG drawn by another renderer the same.
    drawing = normalised(read_xpm(xpm_path))
    for size in ICON_SIZES:
        path = tree.icon_path(size)
        if not os.path.exists(path):
            checks.true(f"icon {size}x{size}", False, f"{path} missing")
            continue
        with Image.open(path) as image:
            checks.equal(f"icon {size}x{size} is a PNG of that size", (image.format, image.size),
                         ("PNG", (size, size)))
            checks.true(f"icon {size}x{size} is MAINICON scaled {size // 32}x",
                        normalised(image_rows(image)) == scaled_rows(drawing, size // 32), path)
    svg = tree.icon_path("scalable")
    with tempfile.TemporaryDirectory() as tmp:
        for size in (32, 96):
            png = os.path.join(tmp, f"{size}.png")
            result = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", png, svg],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                checks.true(f"scalable icon renders at {size}", False, result.stderr.strip())
                continue
            with Image.open(png) as image:
                checks.true(f"scalable icon at {size}x{size} is MAINICON's grid",
                            normalised(image_rows(image)) == scaled_rows(drawing, size // 32), svg)

