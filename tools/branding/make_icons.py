#!/usr/bin/python3
"""Draws Lumora's icons (assets/branding/icon.png and icon-dark.png) from numbers alone.

A rounded square in the accent gradient (blue, violet, pink) holding a soft white disc with a crescent
of light: the "glow" of smoothed skin. icon-dark.png is the smaller copy for the dark rail and the tray. Run with Debian's Python: /usr/bin/python3 tools/branding/make_icons.py
"""
import os
import struct
import zlib

import numpy as np


def png_bytes(rgba):
    height, width, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].tobytes() for y in range(height))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(distance):
    """Anti-aliased inside test: distance < 0 inside, one pixel of soft edge."""
    return np.clip(0.5 - distance, 0.0, 1.0)


def draw(size):
    s = 4 * size  # supersample, then average down
    y, x = np.mgrid[0:s, 0:s].astype(np.float64) + 0.5
    u, v = x / s, y / s
    stops = [(0.0, (0x4d, 0x7c, 0xfe)), (0.55, (0x7c, 0x5c, 0xff)), (1.0, (0xd8, 0x4f, 0xd0))]
    t = np.clip((u + v) / 2.0, 0, 1)
    colour = np.zeros((s, s, 3))
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        mask = (t >= t0) & (t <= t1)
        f = ((t - t0) / (t1 - t0))[mask]
        colour[mask] = np.outer(1 - f, c0) + np.outer(f, c1)
    # Rounded square: corner radius 0.22 of the side, inset 0.04.
    inset, radius = 0.04 * s, 0.22 * s
    qx = np.abs(x - s / 2) - (s / 2 - inset - radius)
    qy = np.abs(y - s / 2) - (s / 2 - inset - radius)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - radius
    square = coverage(outside)
    # The disc and its crescent of light.
    disc = coverage(np.hypot(x - 0.5 * s, y - 0.52 * s) - 0.27 * s)
    bite = coverage(np.hypot(x - 0.61 * s, y - 0.43 * s) - 0.22 * s)
    crescent = disc * (1 - bite)
    glow = np.exp(-((x - 0.5 * s) ** 2 + (y - 0.52 * s) ** 2) / (2 * (0.3 * s) ** 2)) * 0.25
    white = np.clip(crescent + disc * 0.35 + glow * square, 0, 1)
    rgb = colour * (1 - white[..., None]) + 255 * white[..., None]
    rgba = np.dstack([rgb, square * 255])
    rgba = rgba.reshape(size, 4, size, 4, 4).mean(axis=(1, 3))
    return np.clip(np.rint(rgba), 0, 255).astype(np.uint8)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "branding")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "icon.png"), "wb") as f:
        f.write(png_bytes(draw(256)))
    with open(os.path.join(out, "icon-dark.png"), "wb") as f:
        f.write(png_bytes(draw(128)))


if __name__ == "__main__":
    main()
