"""Screens of known text for the OCR helper, drawn under the running X server, and their scoring.

Each screen is a desktop (plain, gradient, thin diagonal stripes or a noisy photo-like picture)
filling the root window and windows over it, each a borderless GTK window at a fixed place with
a fixed background, text colour, type size and text. The picture is read back from the root
window, as a screenshot would take it; the windows' boxes and texts are the ground truth.

Scoring: an OCR line belongs to the window that holds its centre. A window's text is its lines
in reading order, in NFKC and blanks aside; its errors are the edit distance to the known text. A line over
no window is read from the desktop, where there is nothing to read: all its characters are errors.
The character error rate of a screen is its errors over the characters of its known texts.

Used by tests/desktop/ocr_test.py and bench/ocr_bench.py, under xvfb-run at 1920x1080.
"""
import json
import subprocess
import time
import unicodedata

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
import numpy as np  # noqa: E402
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
LANGS = "jpn+eng"
FONT = '"DejaVu Sans", "Noto Sans CJK JP", sans-serif'
MONO = '"DejaVu Sans Mono", monospace'

EDITOR_TEXT = "\n".join([
    "ファイルを保存する前に内容を確認してください",
    "Save the document before closing the window",
    "設定 Settings 編集 Edit 表示 View ヘルプ Help",
    "The quick brown fox jumps over the lazy dog 1234",
    "検索結果は左側のパネルに表示されます",
    "Press the button to start the session again",
    "作業フォルダ: /home/user/projects/korvane",
])

# English only, as a terminal or a log shows it: letters easy to confuse, code and addresses.
TERMINAL_TEXT = "\n".join([
    "Illegal value 0O1l: expected a number in the range 10-100",
    "git commit -m 'fix: handle the modem's rn/m kerning' --amend",
    "https://example.org/api/v1/users?id=42&format=json",
    "Warning: unused variable 'file_descriptor' in function main()",
    "The committee's recommendation was unanimously accepted.",
    "npm ERR! code ERESOLVE while resolving: korvane@0.1.0",
    "export PATH=$HOME/.local/bin:$PATH && make -j8 install",
])

LABELS = ["保存 Save", "開く Open", "閉じる Close", "削除 Delete", "検索 Search", "設定 Settings",
          "編集 Edit", "表示 View", "送信 Send", "更新 Update", "印刷 Print", "終了 Quit"]


def win(x, y, w, h, text, px=16, bg="#ffffff", fg="#000000", font=FONT):
    return {"box": (x, y, w, h), "text": text, "px": px, "bg": bg, "fg": fg, "font": font}


def six_small(bg="#f4f4f4", fg="#101010", px=14, labels=LABELS):
    """Six small dialogs scattered over the screen, two lines each."""
    places = [(120, 140), (760, 90), (1400, 200), (260, 620), (900, 700), (1500, 760)]
    return [win(x, y, 300, 110, f"{labels[i]}\nFile {i + 1} of 6 ready", px, bg, fg) for i, (x, y) in enumerate(places)]


def sizes_window(bg, fg):
    """One line of each size from 9 to 100 pixels."""
    out, y = [], 30
    for px, text in [(9, "Small print 9 px ファイル"), (12, "Status bar text 12 px 完了"),
                     (16, "Menu item 16 px 編集"), (24, "Heading 24 px 設定"), (36, "Title 36 px 表示"),
                     (60, "保存 Save"), (100, "開く Open")]:
        pad = max(8, px // 2)
        h = int(px * 1.5) + 2 * pad + 2
        out.append(win(80, y, max(420, int(px * len(text) * 0.8) + 2 * pad), h, text, px, bg, fg))
        y += h + 14
    return out


# English only, from 9 to 14 pixels, as status bars and dialogs show it.
ENGLISH_LINES = ["Connected to the build server", "Saved 3 files in 0.42 seconds", "Warning: disk almost full (92%)",
                 "Press Ctrl+S to save the file", "Last sync: 2026-12-18 05:14 UTC", "Branch main is up to date"]


def small_english():
    return [win(100 + 600 * (i % 3), 150 + 400 * (i // 3), 420, 90,
                ENGLISH_LINES[i] + "\n" + ENGLISH_LINES[(i + 1) % 6], px, "#ffffff", "#202020")
            for i, px in enumerate([9, 10, 11, 12, 13, 14])]


# name: (desktop, windows). The first two are the screens the helper was tuned on before; the
# rest cover large type, patterned desktops, light on dark and many windows.
SCREENS = {
    "editor and dialog": (("plain", "#3c3c3c"), [
        win(0, 0, 1000, 640, EDITOR_TEXT, 28),
        win(1300, 420, 220, 80, "保存 Save", 14, "#f6f5f4", "#2e3436")]),
    "editor and large label": (("plain", "#3c3c3c"), [
        win(0, 0, 1000, 640, EDITOR_TEXT, 28),
        win(1150, 400, 420, 150, "保存 Save", 60)]),
    "six on dark": (("plain", "#202428"), six_small()),
    "six on light": (("plain", "#e8e8e8"), six_small("#ffffff", "#202020")),
    "six dark windows on light": (("plain", "#d8dce0"), six_small("#1e1e1e", "#e8e8e8")),
    "six on stripes": (("stripes", "#c8c8c8", "#707070", 6, 2), six_small()),
    "six dark windows on stripes": (("stripes", "#303030", "#909090", 8, 2), six_small("#202020", "#f0f0f0")),
    "six on gradient": (("gradient", "#102040", "#a0c0e0"), six_small()),
    "six on photo": (("photo", 7), six_small()),
    "sizes dark on light over stripes": (("stripes", "#b0b8c0", "#606870", 5, 1), sizes_window("#ffffff", "#000000")),
    "sizes light on dark over photo": (("photo", 11), sizes_window("#1c1c1c", "#f0f0f0")),
    "one large window on gradient": (("gradient", "#402010", "#e0c0a0"), [
        win(300, 150, 1300, 700, EDITOR_TEXT, 32, "#fafafa", "#202020")]),
    "twelve on photo": (("photo", 3), [
        win(60 + 620 * (i % 3), 60 + 250 * (i // 3), 360, 90, LABELS[i], 20 + 4 * (i % 5),
            "#ffffff" if i % 2 == 0 else "#262626", "#111111" if i % 2 == 0 else "#eeeeee")
        for i in range(12)]),
    # Many small surfaces, as the buttons of a busy dialog.
    "forty-eight buttons": (("plain", "#9a9a9a"), [
        win(40 + 235 * (i % 8), 60 + 160 * (i // 8), 200, 56, f"{LABELS[i % 12]} {i + 1}", 15,
            "#f0f0f0" if i % 3 else "#3a6ea5", "#000000" if i % 3 else "#ffffff")
        for i in range(48)]),
    # A panel inside a dark window, and a dialog over the corner of another window.
    "panel in a window, overlapping dialogs": (("stripes", "#d0d0d0", "#808080", 7, 2), [
        win(100, 100, 900, 500, "Project settings プロジェクト設定", 22, "#2b2b2b", "#e0e0e0"),
        win(160, 260, 600, 200, "Name: korvane\n保存先: /home/user", 18, "#ffffff", "#202020"),
        win(1100, 150, 600, 400, "Messages メッセージ", 20),
        win(1400, 420, 420, 220, "削除しますか？\nDelete the file", 16, "#eeeeee", "#111111")]),
    # English only in a terminal's type, which the Japanese model alone reads poorly.
    "English terminal": (("plain", "#3c3c3c"), [
        win(40, 40, 1500, 200, TERMINAL_TEXT, 13, font=MONO)]),
    "small English type": (("plain", "#d0d0d0"), small_english()),
}


def _rgb(colour):
    return np.array([int(colour[i:i + 2], 16) for i in (1, 3, 5)], dtype=np.float32)


def desktop_pixels(kind):
    """The desktop as an H x W x 3 array of bytes; fixed by its description (and seed)."""
    yy, xx = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float32)
    if kind[0] == "plain":
        img = np.broadcast_to(_rgb(kind[1]), (HEIGHT, WIDTH, 3))
    elif kind[0] == "gradient":
        t = ((xx + yy) / (WIDTH + HEIGHT))[..., None]
        img = _rgb(kind[1]) * (1 - t) + _rgb(kind[2]) * t
    elif kind[0] == "stripes":
        _, back, line, period, width = kind
        on = (((xx + yy) % period) < width)[..., None]
        img = np.where(on, _rgb(line), _rgb(back))
    else:  # photo: smooth blotches of colour with grain, as a wallpaper photograph
        rng = np.random.default_rng(kind[1])
        coarse = rng.uniform(0, 255, (HEIGHT // 60 + 2, WIDTH // 60 + 2, 3)).astype(np.float32)
        gy, gx = yy / 60, xx / 60
        y0, x0 = gy.astype(int), gx.astype(int)
        fy, fx = (gy - y0)[..., None], (gx - x0)[..., None]
        img = (coarse[y0, x0] * (1 - fy) * (1 - fx) + coarse[y0 + 1, x0] * fy * (1 - fx) +
               coarse[y0, x0 + 1] * (1 - fy) * fx + coarse[y0 + 1, x0 + 1] * fy * fx)
        img = img + rng.normal(0, 18, (HEIGHT, WIDTH, 3))
    return np.clip(img, 0, 255).astype(np.uint8)


def _pump(seconds):
    until = time.time() + seconds
    while time.time() < until:
        while Gtk.events_pending():
            Gtk.main_iteration_do(False)
        time.sleep(0.02)


def _window(w):
    x, y, width, height = w["box"]
    top = Gtk.Window(type=Gtk.WindowType.POPUP)
    top.set_default_size(width, height)
    top.set_size_request(width, height)
    top.move(x, y)
    label = Gtk.Label(label=w["text"])
    label.set_xalign(0)
    label.set_yalign(0)
    box = Gtk.Box()
    box.pack_start(label, True, True, 0)
    css = Gtk.CssProvider()
    css.load_from_data((f"box {{ background: {w['bg']}; padding: {max(8, w['px'] // 2)}px; }} "
                        f"label {{ color: {w['fg']}; font-family: {w['font']}; font-size: {w['px']}px; }}").encode())
    for widget in (box, label):
        widget.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    top.add(box)
    return top


def render(name, path):
    """Draws the screen, saves the root window's picture to path and takes the windows down."""
    kind, windows = SCREENS[name]
    pixels = desktop_pixels(kind)
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixels.tobytes()), GdkPixbuf.Colorspace.RGB,
                                             False, 8, WIDTH, HEIGHT, WIDTH * 3)
    desk = Gtk.Window(type=Gtk.WindowType.POPUP)
    desk.move(0, 0)
    desk.set_size_request(WIDTH, HEIGHT)
    desk.add(Gtk.Image.new_from_pixbuf(pixbuf))
    desk.show_all()
    _pump(0.2)
    tops = [_window(w) for w in windows]
    for t in tops:
        t.show_all()
    _pump(0.2)
    for t in tops:
        t.get_window().raise_()
    _pump(0.4)
    for t, w in zip(tops, windows):
        frame = t.get_window()
        got = (frame.get_root_origin() + (frame.get_width(), frame.get_height()))
        if got != tuple(w["box"]):  # the known boxes must be the drawn ones
            raise RuntimeError(f"{name}: window {w['text']!r} drawn at {got}, not {w['box']}")
    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), 0, 0, WIDTH, HEIGHT)
    shot.savev(path, "png", [], [])
    for t in tops + [desk]:
        t.destroy()
    _pump(0.1)


# Reading -------------------------------------------------------------------------------------

def squeeze(s):
    """The text as the search compares it: NFKC, blanks aside."""
    return "".join(unicodedata.normalize("NFKC", s).split())


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def reading_order(lines):
    """Lines top to bottom; lines whose middles share a row, left to right."""
    rows = []
    for line in sorted(lines, key=lambda l: l[2] + l[4] / 2):
        mid = line[2] + line[4] / 2
        if rows and abs(mid - rows[-1][0]) < max(rows[-1][1], line[4]) / 2:
            rows[-1][2].append(line)
        else:
            rows.append([mid, line[4], [line]])
    return [l for row in rows for l in sorted(row[2], key=lambda l: l[1])]


def score(name, lines):
    """(errors, characters, [per window (errors, characters)]) of the lines (text, x, y, w, h)."""
    windows = SCREENS[name][1]
    held = [[] for _ in windows]
    errors = 0
    for line in lines:
        cx, cy = line[1] + line[3] / 2, line[2] + line[4] / 2
        for i, w in reversed(list(enumerate(windows))):  # the later window is on top
            x, y, bw, bh = w["box"]
            if x <= cx < x + bw and y <= cy < y + bh:
                held[i].append(line)
                break
        else:
            errors += len(squeeze(line[0]))
    per_window = []
    for w, mine in zip(windows, held):
        truth = squeeze(w["text"])
        per_window.append((distance(squeeze("".join(l[0] for l in reading_order(mine))), truth), len(truth)))
    total = sum(c for _, c in per_window)
    return errors + sum(e for e, _ in per_window), total, per_window


def helper_lines(out):
    return [(l["text"], l["x"], l["y"], l["w"], l["h"]) for l in json.loads(out)["result"]["lines"]]


def tesseract_lines(tsv):
    """Words of tesseract's TSV output gathered into its lines."""
    lines = {}
    for row in tsv.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        key = tuple(int(v) for v in f[1:5])
        x, y, w, h = (int(v) for v in f[6:10])
        text, x0, y0, x1, y1 = lines.get(key, ("", x, y, x + w, y + h))
        lines[key] = (text + " " + f[11] if text else f[11], min(x0, x), min(y0, y), max(x1, x + w), max(y1, y + h))
    return [(t, x0, y0, x1 - x0, y1 - y0) for t, x0, y0, x1, y1 in lines.values()]


def read(argv, parse, env):
    """(seconds, lines) of one run."""
    start = time.perf_counter()
    out = subprocess.run(argv, capture_output=True, text=True, check=True, env=env, timeout=300).stdout
    return time.perf_counter() - start, parse(out)


def korvane(helper, path, env):
    return read([helper, path], helper_lines, env)


def tesseract(path, env, psm="11"):
    return read(["tesseract", path, "stdout", "-l", LANGS, "--psm", psm, "tsv"], tesseract_lines, env)
