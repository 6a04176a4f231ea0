#!/usr/bin/env python3
"""Makes the click sounds and the three images in this folder. Run it from anywhere."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_click(name, freq, seconds=0.035, rate=44100, amp=0.9):
    frames = int(rate * seconds)
    samples = []
    for n in range(frames):
        t = n / rate
        env = math.exp(-t * 140.0)
        attack = min(1.0, n / 22.0)  # half a millisecond of rise, so the click does not pop
        samples.append(int(round(32767 * amp * env * attack * math.sin(2 * math.pi * freq * t))))
    data = struct.pack('<%dh' % frames, *samples)
    header = b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVE'
    header += b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 1, rate, rate * 2, 2, 16)
    header += b'data' + struct.pack('<I', len(data))
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(header + data)


def png(name, size, shade):
    """shade(x, y) -> (r, g, b, a) in 0..255, x and y in 0..1."""
    rows = []
    for j in range(size):
        row = bytearray(b'\x00')
        for i in range(size):
            # 4x supersampling keeps the edges smooth.
            acc = [0, 0, 0, 0]
            for sj in range(2):
                for si in range(2):
                    c = shade((i + (si + 0.5) / 2) / size, (j + (sj + 0.5) / 2) / size)
                    for k in range(4):
                        acc[k] += c[k]
            row += bytes(int(v / 4) for v in acc)
        rows.append(bytes(row))
    raw = b''.join(rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)

    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    out += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(out)


def disc(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) <= r


def logo(x, y):
    # An amber disc with five level bars, like a small mixer.
    if not disc(x, y, 0.5, 0.5, 0.48):
        return (0, 0, 0, 0)
    heights = [0.30, 0.52, 0.40, 0.62, 0.36]
    for i, h in enumerate(heights):
        left = 0.24 + i * 0.11
        if left <= x <= left + 0.07 and 0.5 + h / 2 >= y >= 0.5 - h / 2:
            return (30, 30, 30, 255)
    return (255, 193, 7, 255)


def tuner(x, y):
    # A light blue tuning fork.
    blue = (64, 196, 255, 255)
    if 0.30 <= x <= 0.40 and 0.12 <= y <= 0.58:
        return blue
    if 0.60 <= x <= 0.70 and 0.12 <= y <= 0.58:
        return blue
    if 0.30 <= x <= 0.70 and 0.50 <= y <= 0.60 or disc(x, y, 0.5, 0.58, 0.2) and y >= 0.58 and not disc(x, y, 0.5, 0.58, 0.1):
        return blue if y <= 0.70 else (0, 0, 0, 0)
    if 0.45 <= x <= 0.55 and 0.60 <= y <= 0.90:
        return blue
    return (0, 0, 0, 0)


def auto_bpm(x, y):
    # A light green pulse line in a ring.
    green = (105, 240, 174, 255)
    d = math.hypot(x - 0.5, y - 0.5)
    if 0.40 <= d <= 0.47:
        return green
    pulse = [(0.15, 0.5), (0.35, 0.5), (0.42, 0.3), (0.5, 0.72), (0.58, 0.5), (0.85, 0.5)]
    for (ax, ay), (bx, by) in zip(pulse, pulse[1:]):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
        if math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= 0.035:
            return green
    return (0, 0, 0, 0)


if __name__ == '__main__':
    write_click('tick_high.wav', 1760.0)
    write_click('tick_low.wav', 1100.0)
    png('app_logo.png', 256, logo)
    png('tuner_icon.png', 128, tuner)
    png('auto_bpm_icon.png', 128, auto_bpm)
