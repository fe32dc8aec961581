#!/usr/bin/env python3
"""Draws the window's bitmaps as PNG files beside this script: the three lamps (247 red,
248 bright green, 251 dark green; 16 x 16 balls on the dialog's beige), the application
icon (128, 16 and 32 pixels) and the About box's logo (143, 85 x 74). Standard library
only; run it again after changing a colour."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BEIGE = (236, 233, 216)


def write_png(name, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def render(width, height, shade, samples=4):
    """shade(x, y) -> (r, g, b, a) in 0..1 at a point; supersampled per pixel."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = shade(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                colour = [min(255, round(c / acc[3] * 255)) for c in acc[:3]]
            else:
                colour = [0, 0, 0]
            row.append((colour[0], colour[1], colour[2], round(alpha * 255)))
        rows.append(row)
    return rows


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def ball(size, base, background):
    """A shaded ball with a highlight, centred, on an opaque background (or transparent)."""
    cx = cy = size / 2
    radius = size / 2 - 1.5
    light = tuple(min(1.0, c + 0.55) for c in base)
    dark = tuple(c * 0.45 for c in base)

    def shade(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= radius:
            # Lit from the upper left.
            hx, hy = cx - radius * 0.35, cy - radius * 0.4
            h = max(0.0, 1 - math.hypot(x - hx, y - hy) / (radius * 1.2))
            c = mix(base, light, h * h)
            c = mix(c, dark, max(0.0, d / radius - 0.6) * 0.9)
            return (*c, 1.0)
        if d <= radius + 0.8:
            return (*dark, 1.0)
        if background is None:
            return (0, 0, 0, 0)
        return (*[v / 255 for v in background], 1.0)

    return render(size, size, shade)


def shield(width, height, background):
    """The logo: a blue shield with a rising green equity line and a red stop line."""
    top, bottom = height * 0.08, height * 0.94
    left, right = width * 0.14, width * 0.86
    mid = (left + right) / 2
    blue = (0.13, 0.28, 0.55)
    rim = (0.08, 0.16, 0.32)
    points = [(0.0, 0.70), (0.18, 0.62), (0.33, 0.66), (0.5, 0.45), (0.66, 0.50), (0.82, 0.30),
              (1.0, 0.22)]

    def inside(x, y):
        if y < top or y > bottom or x < left or x > right:
            return False
        if y <= height * 0.55:
            return True
        # The lower part narrows to a point.
        t = (y - height * 0.55) / (bottom - height * 0.55)
        half = (right - left) / 2 * math.cos(t * math.pi / 2)
        return abs(x - mid) <= half

    def curve_y(x):
        u = (x - left) / (right - left)
        for (u0, v0), (u1, v1) in zip(points, points[1:]):
            if u0 <= u <= u1:
                v = v0 + (v1 - v0) * (u - u0) / (u1 - u0)
                return top + v * (bottom - top)
        return None

    def shade(x, y):
        if inside(x, y):
            edge = not (inside(x - 2.2, y) and inside(x + 2.2, y) and inside(x, y - 2.2) and
                        inside(x, y + 2.2))
            if edge:
                return (*rim, 1.0)
            cy = curve_y(x)
            if cy is not None and abs(y - cy) <= 1.8:
                return (0.45, 0.95, 0.25, 1.0)
            stop = top + 0.62 * (bottom - top)
            if abs(y - stop) <= 0.9 and int(x) % 6 < 4:
                return (0.95, 0.25, 0.2, 1.0)
            return (*mix(blue, (0.35, 0.5, 0.8), max(0.0, 1 - (y - top) / (bottom - top))), 1.0)
        if background is None:
            return (0, 0, 0, 0)
        return (*[v / 255 for v in background], 1.0)

    return render(width, height, shade, samples=3)


def main():
    write_png("lamp-247-red.png", 16, 16, ball(16, (0.85, 0.1, 0.08), BEIGE))
    write_png("lamp-248-green.png", 16, 16, ball(16, (0.2, 0.9, 0.15), BEIGE))
    write_png("lamp-251-darkgreen.png", 16, 16, ball(16, (0.05, 0.42, 0.08), BEIGE))
    write_png("icon-128-16.png", 16, 16, shield(16, 16, None))
    write_png("icon-128-32.png", 32, 32, shield(32, 32, None))
    write_png("icon-128-64.png", 64, 64, shield(64, 64, None))
    write_png("logo-143.png", 85, 74, shield(85, 74, None))


if __name__ == "__main__":
    main()
