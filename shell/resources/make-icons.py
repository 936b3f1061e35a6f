#!/usr/bin/env python3
"""Draws the program's icons as PNG files beside this script.

Standard library only: each icon is a list of filled shapes (polygons,
circles, rings) in a unit grid, rendered with 4 x 4 supersampling. Run it
again after changing a shape and keep the PNG files it writes.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def polygon(colour, *points):
    return lambda x, y: colour if inside_polygon(x, y, points) else None


def rect(colour, left, top, right, bottom):
    return polygon(colour, (left, top), (right, top), (right, bottom), (left, bottom))


def circle(colour, cx, cy, r):
    return lambda x, y: colour if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else None


def ring(colour, cx, cy, r, width, start=0.0, end=360.0):
    def shade(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return None
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return colour if start <= angle <= end else None
    return shade


def render(size, grid, shapes):
    scale = grid / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    colour = None
                    for shape in shapes:  # later shapes lie on top
                        colour = shape(x, y) or colour
                    if colour:
                        for k in range(3):
                            total[k] += colour[k]
                        total[3] += 255
            n = SAMPLES * SAMPLES
            alpha = total[3] / n
            if alpha:
                row += bytes(int(total[k] / (total[3] / 255)) for k in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(alpha + 0.5))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


OUTLINE = (60, 50, 20)
FOLDER_BACK = (214, 160, 40)
FOLDER_FRONT = (250, 208, 90)

OPEN_FOLDER = [
    polygon(OUTLINE, (0.5, 3), (6, 3), (7.5, 4.5), (13.5, 4.5), (13.5, 14), (0.5, 14)),
    polygon(FOLDER_BACK, (1.5, 4), (5.6, 4), (7.1, 5.5), (12.5, 5.5), (12.5, 13), (1.5, 13)),
    polygon(OUTLINE, (3, 7), (15.8, 7), (13.5, 14), (0.5, 14)),
    polygon(FOLDER_FRONT, (3.7, 8), (14.4, 8), (12.8, 13), (1.9, 13)),
]

DISK_BODY = (40, 70, 160)
DISK_EDGE = (15, 25, 70)
FLOPPY = [
    polygon(DISK_EDGE, (0.5, 0.5), (13, 0.5), (15.5, 3), (15.5, 15.5), (0.5, 15.5)),
    polygon(DISK_BODY, (1.5, 1.5), (12.6, 1.5), (14.5, 3.4), (14.5, 14.5), (1.5, 14.5)),
    rect((200, 205, 215), 4, 1.5, 12, 6),
    rect(DISK_BODY, 9.5, 2.3, 11, 5.2),
    rect((250, 250, 250), 3, 8.5, 13, 14.5),
    rect((150, 150, 170), 4, 10, 12, 10.8),
    rect((150, 150, 170), 4, 12, 12, 12.8),
]

SKIN = (240, 200, 160)
FEATURE = (70, 45, 30)
MARK = (20, 20, 20)
APPLICATION = [
    rect((255, 255, 255), 1, 1, 31, 31),
    rect((70, 130, 190), 2, 2, 30, 30),
    circle(SKIN, 16, 16, 9.5),
    circle(FEATURE, 12.5, 13.5, 1.4),
    circle(FEATURE, 19.5, 13.5, 1.4),
    ring(FEATURE, 16, 16, 5.2, 1.4, 30, 150),
    # the frame a finder draws around a face
    rect(MARK, 4, 4, 28, 5.5),
    rect(MARK, 4, 26.5, 28, 28),
    rect(MARK, 4, 4, 5.5, 28),
    rect(MARK, 26.5, 4, 28, 28),
]

ICONS = [
    ("open.png", 16, 16, OPEN_FOLDER),
    ("save.png", 16, 16, FLOPPY),
    ("vistamorra.png", 32, 32, APPLICATION),
    ("vistamorra-64.png", 64, 32, APPLICATION),
]

if __name__ == "__main__":
    for name, size, grid, shapes in ICONS:
        write_png(os.path.join(HERE, name), size, render(size, grid, shapes))
        print("wrote", name)
