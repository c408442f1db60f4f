#!/usr/bin/env python3
"""Draws Tindrel's icons and writes them as 256-colour .ico files, and the
application icon also as PNG pictures at the sizes a desktop asks for.

Each icon is a stack of shapes painted back to front. Every pixel is sampled
on a fine grid: the pixel is opaque when most samples hit a shape (the AND
mask makes the rest transparent), and its colour is the mean of the samples
that hit, so edges inside the picture are smooth while the outline stays hard.

The PNG pictures are the same drawing scaled to each size, with each pixel's
opacity the share of its samples that hit, so the outline is smooth too.

Run it from anywhere; it rewrites the .ico and .png files next to itself. The
build uses the committed files and never runs this script.
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 8  # per pixel and axis


# >>shapes: each is inside(x, y) -> bool, in pixel units with y pointing down

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return inside


def capsule(ax, ay, bx, by, r):
    """All points within r of the segment from a to b."""
    def inside(x, y):
        vx, vy = bx - ax, by - ay
        length2 = vx * vx + vy * vy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / length2))
        px, py = ax + t * vx - x, ay + t * vy - y
        return px * px + py * py <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def ring(cx, cy, r_outer, r_inner):
    return minus(circle(cx, cy, r_outer), circle(cx, cy, r_inner))


# >>paints: each is colour(x, y) -> (r, g, b)

def solid(colour):
    return lambda x, y: colour


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def vertical(top_colour, bottom_colour, y0, y1):
    return lambda x, y: mix(top_colour, bottom_colour, (y - y0) / (y1 - y0))


def horizontal(left_colour, right_colour, x0, x1):
    return lambda x, y: mix(left_colour, right_colour, (x - x0) / (x1 - x0))


def radial(inner, outer, cx, cy, r):
    """A light falling from (cx, cy): inner there, outer at distance r."""
    return lambda x, y: mix(inner, outer, math.hypot(x - cx, y - cy) / r)


# >>rendering

def render(size, layers):
    """layers: (shape, paint) back to front. Returns rows of (r, g, b) or None."""
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    colour = None
                    for shape, paint in reversed(layers):
                        if shape(x, y):
                            colour = paint(x, y)
                            break
                    if colour is not None:
                        hits.append(colour)
            if len(hits) * 2 < SAMPLES * SAMPLES:
                row.append(None)
            else:
                row.append(tuple(round(sum(c[i] for c in hits) / len(hits)) for i in range(3)))
        pixels.append(row)
    return pixels


def render_rgba(size, units, layers):
    """layers drawn on a canvas of `units` pixels, scaled to `size`. Returns
    rows of (r, g, b, a), a being the share of samples that hit a shape."""
    samples = SAMPLES if size <= 64 else 4  # big pixels need fewer
    scale = units / size
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = []
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    for shape, paint in reversed(layers):
                        if shape(x, y):
                            hits.append(paint(x, y))
                            break
            if not hits:
                row.append((0, 0, 0, 0))
            else:
                colour = tuple(round(sum(c[i] for c in hits) / len(hits)) for i in range(3))
                row.append(colour + (round(255 * len(hits) / (samples * samples)),))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    """An 8-bit RGBA PNG: signature, header, one compressed data chunk, end."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    size = len(pixels)
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in pixels)
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def median_cut(colours, count):
    """Reduces a list of colours to at most `count` representatives."""
    boxes = [list(colours)]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b) for i in range(3)))
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        spans = [max(c[i] for c in box) - min(c[i] for c in box) for i in range(3)]
        axis = spans.index(max(spans))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(round(sum(c[i] for c in b) / len(b)) for i in range(3)) for b in boxes if b]


def palette_for(pixels):
    """Index 0 is black, the colour under transparent pixels."""
    colours = [c for row in pixels for c in row if c is not None]
    distinct = sorted(set(colours))
    if len(distinct) > 255:
        distinct = median_cut(colours, 255)
    palette = [(0, 0, 0)] + [c for c in distinct if c != (0, 0, 0)]
    cache = {}

    def index_of(colour):
        if colour not in cache:
            cache[colour] = min(range(len(palette)),
                                key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)))
        return cache[colour]
    return palette, index_of


def ico_bytes(pixels):
    """One 8-bit BMP-based image: header, 256-entry palette, colour rows, AND mask."""
    size = len(pixels)
    palette, index_of = palette_for(pixels)
    palette += [(0, 0, 0)] * (256 - len(palette))
    xor_stride = (size * 8 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom row first
        line = bytes(0 if c is None else index_of(c) for c in row)
        xor += line + bytes(xor_stride - size)
        bits = bytearray(and_stride)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in palette) + xor + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


# >>the icons

OUTLINE_RED = (96, 0, 0)
OUTLINE_GREEN = (0, 70, 10)
OUTLINE_BLUE = (10, 20, 80)


def record_icon():
    return render(16, [
        (circle(8, 8, 7.0), solid(OUTLINE_RED)),
        (circle(8, 8, 6.0), radial((255, 110, 90), (175, 0, 0), 6.0, 5.5, 8.5)),
        (ellipse(6.3, 5.4, 2.2, 1.4), radial((255, 235, 225), (255, 150, 135), 6.0, 5.0, 2.5)),
    ])


def green_block(x0, y0, x1, y1):
    """A bevelled green block: light top and left edges, dark bottom and right."""
    return [
        (rounded_rect(x0, y0, x1, y1, 1.5), solid(OUTLINE_GREEN)),
        (rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1), solid((25, 125, 35))),
        (rect(x0 + 1, y0 + 1, x1 - 2, y1 - 2), vertical((110, 230, 100), (35, 165, 45), y0 + 1, y1 - 2)),
        (rect(x0 + 1, y0 + 1, x1 - 2, y0 + 2), solid((185, 250, 175))),
        (rect(x0 + 1, y0 + 1, x0 + 2, y1 - 2), solid((160, 245, 150))),
    ]


def stop_icon():
    return render(16, green_block(2, 2, 14, 14))


def pause_icon():
    return render(16, green_block(2, 2, 7, 14) + green_block(9, 2, 14, 14))


def choose_file_icon():
    body = polygon([(1, 1), (13.5, 1), (15, 2.5), (15, 15), (1, 15)])
    inner = polygon([(2, 2), (13, 2), (14, 3), (14, 14), (2, 14)])
    return render(16, [
        (body, solid(OUTLINE_BLUE)),
        (inner, vertical((80, 130, 230), (30, 70, 180), 2, 14)),
        (rect(4, 1, 12, 6), solid((90, 95, 110))),
        (rect(5, 1, 11, 5), vertical((235, 238, 245), (165, 170, 185), 1, 5)),
        (rect(8, 2, 10, 4), solid((45, 50, 70))),
        (rect(3, 8, 13, 15), solid((200, 200, 215))),
        (rect(4, 9, 12, 15), vertical((255, 255, 255), (225, 228, 238), 9, 15)),
        (rect(5, 10, 11, 11), solid((120, 150, 215))),
        (rect(5, 12, 10, 13), solid((120, 150, 215))),
    ])


def app_layers():
    grey_dark = (55, 55, 60)
    steel = vertical((225, 228, 235), (120, 122, 130), 0, 32)
    # The head: a capsule with a slotted grille above a steel band.
    head_outline = capsule(16, 8, 16, 15, 6.5)
    head = capsule(16, 8, 16, 15, 5.5)
    grille = union(*[rect(10, y, 22, y + 0.8) for y in (5.0, 7.0, 9.0, 11.0)])
    band = rect(10, 13.5, 22, 15.5)
    # The yoke holds the head by two pins at the band and meets the stem.
    yoke = minus(ring(16, 14.5, 9.5, 8.0), rect(0, 0, 32, 14.5))
    yoke_fill = minus(ring(16, 14.5, 8.8, 8.5), rect(0, 0, 32, 14.5))
    return [
        (rounded_rect(8, 27, 24, 31, 2.0), solid(grey_dark)),
        (rounded_rect(9, 27.8, 23, 30.2, 1.2), vertical((200, 202, 210), (100, 102, 110), 27.8, 30.2)),
        (rect(14.5, 23, 17.5, 28), solid(grey_dark)),
        (rect(15.2, 23, 16.8, 28), horizontal((230, 232, 240), (120, 122, 130), 15.2, 16.8)),
        (yoke, solid(grey_dark)),
        (yoke_fill, steel),
        (union(circle(7.7, 14.5, 1.9), circle(24.3, 14.5, 1.9)), solid(grey_dark)),
        (union(circle(7.5, 14.2, 1.0), circle(24.1, 14.2, 1.0)), solid((200, 203, 210))),
        (head_outline, solid(OUTLINE_RED)),
        (head, radial((255, 110, 90), (160, 0, 0), 13.5, 7.0, 12)),
        (minus(grille, minus(rect(0, 0, 32, 32), head)), solid((125, 0, 0))),
        (band, vertical((245, 247, 252), (135, 137, 146), 13.5, 15.5)),
        (ellipse(13.4, 6.0, 1.3, 2.3), solid((255, 220, 210))),
    ]


def app_icon():
    return render(32, app_layers())


ICONS = {
    'app.ico': app_icon,
    'record.ico': record_icon,
    'choose_file.ico': choose_file_icon,
    'stop.ico': stop_icon,
    'pause.ico': pause_icon,
}

# The application icon for desktops: app-SIZE.png, installed into the
# hicolor theme under the application id.
PNG_SIZES = (16, 24, 32, 48, 64, 128, 256)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in ICONS.items():
        with open(os.path.join(here, name), 'wb') as f:
            f.write(ico_bytes(draw()))
    for size in PNG_SIZES:
        with open(os.path.join(here, f'app-{size}.png'), 'wb') as f:
            f.write(png_bytes(render_rgba(size, 32, app_layers())))
    return 0


if __name__ == '__main__':
    sys.exit(main())
