#!/usr/bin/python3
"""The OCR helper on screens of known text drawn under the X server (tests/desktop/ocr_screens.py):
on each screen every window is read and the character error rate stays within its bound.

A bound is plain `tesseract --psm 11`'s error rate on the same screen as bench/ocr_bench measured
it (Tesseract 5.3.0, jpn+eng), or 0.05 where that is larger: the helper must not read worse than
Tesseract, and where Tesseract reads a desktop's pattern as text the helper is held to the little
it misses today (0.000 on most screens, 0.028 on the English terminal, 0.007 on small English
type) with room for a few characters.

Run under xvfb-run at 1920x1080 (scripts/test.d/40-desktop); the build folder is the first argument.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ocr_screens  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
helper = os.path.join(build, "src", "bin", "korvane-ocr")

# Plain `tesseract --psm 11`'s error rate on each screen, from bench/ocr_bench.
TESSERACT = {
    "editor and dialog": 0.027,
    "editor and large label": 0.000,
    "six on dark": 0.145,
    "six on light": 0.024,
    "six dark windows on light": 0.177,
    "six on stripes": 1.024,
    "six dark windows on stripes": 1.008,
    "six on gradient": 0.032,
    "six on photo": 4.976,
    "sizes dark on light over stripes": 1.081,
    "sizes light on dark over photo": 7.058,
    "one large window on gradient": 0.000,
    "twelve on photo": 0.965,
    "forty-eight buttons": 0.913,
    "panel in a window, overlapping dialogs": 0.866,
    "English terminal": 0.085,
    "small English type": 0.048,
}

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


check(set(TESSERACT) == set(ocr_screens.SCREENS), "every screen has its bound")
env = dict(os.environ, NO_AT_BRIDGE="1")
env.pop("KORVANE_OCR_LANGS", None)
with tempfile.TemporaryDirectory() as tmp:
    for name in ocr_screens.SCREENS:
        path = os.path.join(tmp, "screen.png")
        ocr_screens.render(name, path)
        _, lines = ocr_screens.korvane(helper, path, env)
        errors, chars, per_window = ocr_screens.score(name, lines)
        bound = min(TESSERACT.get(name, 0.0), 0.05)
        unread = [ocr_screens.SCREENS[name][1][i]["text"].split("\n")[0]
                  for i, (e, c) in enumerate(per_window) if e * 2 > c]
        check(errors / chars <= bound and not unread,
              f"{name}: error rate {errors / chars:.3f} <= {bound:.3f}, windows unread {unread}"
              + ("" if errors / chars <= bound and not unread else f"; read {[l[0] for l in lines]}"))

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
