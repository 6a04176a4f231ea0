#!/usr/bin/env python3
"""Looks at what the journey captured: screenshot pixels and recorded sound.

  probe.py colour PNG RRGGBB[/RRGGBB] TOL X,Y,W,H ...
                                              for each box, the share of its pixels within TOL
                                              of the colour, or of either colour (0 to 1)
  probe.py extent PNG RRGGBB TOL X,Y,W,H       the first and last column of the box holding the
                                              colour (relative to the box), or "none"
  probe.py runs PNG Y RRGGBB [TOL]            horizontal runs of the colour along row Y (x0-x1 ...),
                                              to find the journey's coordinates after a layout change
  probe.py tone RAW CHANNELS FREQ [MIN_DB [MIN_SECONDS]]
                                              the loud part lasts MIN_SECONDS (default 0.25) and
                                              is a tone of FREQ within 1 %
  probe.py silent RAW CHANNELS [MAX_DB]       the recording stays below MAX_DB (RMS)
  probe.py loudest RAW CHANNELS SECONDS       the RMS level (dBFS) of its loudest block of SECONDS

RAW is signed 16-bit little-endian PCM at 44100 Hz. Each check prints what it measured and
exits 1 when the check fails, so a failing step shows what it saw.
"""
import math
import subprocess
import sys
from array import array

RATE = 44100


def load_image(png):
    """The whole picture as (width, height, RGB bytes)."""
    data = subprocess.run(["/usr/bin/convert", png, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # P6, width, height, maximum value
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def parse_colour(text):
    v = int(text.lstrip("#").removeprefix("0x").removeprefix("0X")[-6:], 16)
    return (v >> 16) & 255, (v >> 8) & 255, v & 255


def matches(pixels, i, colours, tol):
    return any(abs(pixels[i] - c[0]) <= tol and abs(pixels[i + 1] - c[1]) <= tol and abs(pixels[i + 2] - c[2]) <= tol
               for c in colours)


def colour_share(image, box, colour, tol):
    width, height, pixels = image
    x, y, w, h = box
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > width or y + h > height:
        raise SystemExit(f"box {w}x{h}+{x}+{y} lies outside the {width}x{height} picture")
    hits = sum(1 for row in range(y, y + h) for col in range(x, x + w)
               if matches(pixels, 3 * (row * width + col), colour, tol))
    return hits / (w * h)


def colour_extent(image, box, colour, tol):
    width, _, pixels = image
    x, y, w, h = box
    columns = [col - x for col in range(x, x + w)
               if any(matches(pixels, 3 * (row * width + col), colour, tol) for row in range(y, y + h))]
    return (columns[0], columns[-1]) if columns else None


def colour_runs(image, y, colour, tol):
    width, _, pixels = image
    runs, start = [], None
    for x in range(width + 1):
        inside = x < width and matches(pixels, 3 * (y * width + x), colour, tol)
        if inside and start is None:
            start = x
        elif not inside and start is not None:
            runs.append((start, x - 1))
            start = None
    return runs


def read_mono(path, channels):
    samples = array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder != "little":
        samples.byteswap()
    frames = len(samples) // channels
    if channels == 1:
        return [s / 32768.0 for s in samples[:frames]]
    return [sum(samples[i * channels:(i + 1) * channels]) / (channels * 32768.0) for i in range(frames)]


def db(value):
    return 20 * math.log10(value) if value > 0 else -200.0


def rms(xs):
    return math.sqrt(sum(x * x for x in xs) / len(xs)) if xs else 0.0


def loud_part(xs):
    """The longest run of 50 ms blocks within 6 dB of the loudest block."""
    block = RATE // 20
    levels = [rms(xs[i:i + block]) for i in range(0, len(xs) - block + 1, block)]
    if not levels:
        return []
    top = max(levels)
    best, run_start = (0, 0), None
    for i, level in enumerate(levels + [0.0]):
        if level >= top / 2 and top > 0:
            if run_start is None:
                run_start = i
        elif run_start is not None:
            if i - run_start > best[1] - best[0]:
                best = (run_start, i)
            run_start = None
    return xs[best[0] * block:best[1] * block]


def frequency(xs):
    """Median period between rising zero crossings, each placed by linear interpolation."""
    crossings = []
    for i in range(1, len(xs)):
        a, b = xs[i - 1], xs[i]
        if a < 0 <= b:
            crossings.append(i - 1 + (-a) / (b - a))
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    if not periods:
        return 0.0
    return RATE / periods[len(periods) // 2]


def purity(xs, freq):
    """Share of the signal's power at freq, from Goertzel over 0.25 s blocks."""
    n = RATE // 4
    shares = []
    coeff = 2 * math.cos(2 * math.pi * freq / RATE)
    for start in range(0, len(xs) - n + 1, n):
        s1 = s2 = 0.0
        block = xs[start:start + n]
        for x in block:
            s1, s2 = x + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        amp = 2 * math.sqrt(max(power, 0.0)) / n
        ms = sum(x * x for x in block) / n
        if ms > 0:
            shares.append(min(1.0, amp * amp / 2 / ms))
    return sorted(shares)[len(shares) // 2] if shares else 0.0


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "colour":
        image, colour, tol = load_image(argv[2]), [parse_colour(c) for c in argv[3].split("/")], int(argv[4])
        boxes = [tuple(int(v) for v in box.split(",")) for box in argv[5:]]
        print(" ".join(f"{colour_share(image, box, colour, tol):.3f}" for box in boxes))
        return 0
    if cmd == "extent":
        image, colour, tol = load_image(argv[2]), [parse_colour(c) for c in argv[3].split("/")], int(argv[4])
        extent = colour_extent(image, tuple(int(v) for v in argv[5].split(",")), colour, tol)
        print(f"{extent[0]} {extent[1]}" if extent else "none")
        return 0
    if cmd == "runs":
        image, y, colour = load_image(argv[2]), int(argv[3]), [parse_colour(c) for c in argv[4].split("/")]
        tol = int(argv[5]) if len(argv) > 5 else 8
        print(" ".join(f"{a}-{b}" for a, b in colour_runs(image, y, colour, tol)))
        return 0
    if cmd == "loudest":
        xs = read_mono(argv[2], int(argv[3]))
        block = max(1, int(float(argv[4]) * RATE))
        levels = [rms(xs[i:i + block]) for i in range(0, len(xs) - block + 1, block)]
        if not levels:
            print("no sound recorded")
            return 1
        print(f"{db(max(levels)):.1f}")
        return 0
    if cmd in ("tone", "silent"):
        xs = read_mono(argv[2], int(argv[3]))
        seconds = len(xs) / RATE
        level, peak = db(rms(xs)), db(max((abs(x) for x in xs), default=0.0))
        if cmd == "silent":
            limit = float(argv[4]) if len(argv) > 4 else -60.0
            ok = level <= limit
            print(f"{'silent' if ok else 'NOT silent'}: {seconds:.2f} s, RMS {level:.1f} dBFS "
                  f"(limit {limit:.1f}), peak {peak:.1f} dBFS")
            return 0 if ok else 1
        want = float(argv[4])
        min_db = float(argv[5]) if len(argv) > 5 else -40.0
        min_seconds = float(argv[6]) if len(argv) > 6 else 0.25
        part = loud_part(xs)
        part_level = db(rms(part))
        found = frequency(part)
        pure = purity(part, found) if found > 0 else 0.0
        error = abs(found - want) / want * 100
        ok = part_level >= min_db and error <= 1.0 and pure >= 0.8 and len(part) >= min_seconds * RATE
        print(f"{'tone' if ok else 'NO tone'} of {want:g} Hz: found {found:.2f} Hz ({error:.2f} % off), "
              f"loud part {len(part) / RATE:.2f} s (min {min_seconds:.2f}) of {seconds:.2f} s at {part_level:.1f} dBFS "
              f"(min {min_db:.1f}), purity {pure:.2f} (min 0.80)")
        return 0 if ok else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
