#!/usr/bin/python3
"""Finds drawn things in screenshots: the outlines of buttons and the glyphs of
text, as the bounding boxes of connected runs of dark pixels."""


def dark_boxes(rows, min_width=1, min_height=1, threshold=215):
    """Bounding boxes (x, y, width, height) of the 8-connected regions darker
    than `threshold` (in every channel's mean), at least min_width x min_height.

    The threshold sits between the window's face (239) and a button outline's
    anti-aliased corners (about 203), so that each outline is one region.
    """
    height, width = len(rows), len(rows[0])
    limit = 3 * threshold
    dark = [[sum(pixel) < limit for pixel in row] for row in rows]
    boxes = []
    for y in range(height):
        for x in range(width):
            if not dark[y][x]:
                continue
            dark[y][x] = False
            stack = [(x, y)]
            left = right = x
            top = bottom = y
            while stack:
                cx, cy = stack.pop()
                left, right, top, bottom = min(left, cx), max(right, cx), min(top, cy), max(bottom, cy)
                for ny in (cy - 1, cy, cy + 1):
                    if 0 <= ny < height:
                        line = dark[ny]
                        for nx in (cx - 1, cx, cx + 1):
                            if 0 <= nx < width and line[nx]:
                                line[nx] = False
                                stack.append((nx, ny))
            box = (left, top, right - left + 1, bottom - top + 1)
            if box[2] >= min_width and box[3] >= min_height:
                boxes.append(box)
    return boxes


def inside(inner, outer, margin=0):
    """Whether box `inner` lies within box `outer`, `margin` pixels clear of its edges."""
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ix >= ox + margin and iy >= oy + margin and ix + iw <= ox + ow - margin and iy + ih <= oy + oh - margin


def union(boxes):
    left = min(b[0] for b in boxes)
    top = min(b[1] for b in boxes)
    right = max(b[0] + b[2] for b in boxes)
    bottom = max(b[1] + b[3] for b in boxes)
    return (left, top, right - left, bottom - top)
