"""The OCR helper against tesseract itself on a two-window screen (run through bench/ocr_bench,
which starts Xvfb): a large text window of known text and, beside it, a small GTK window whose
only label is "保存 Save", as a dialog shows one.

For each reader it prints whether the small window's label was read, the error rate on the text
window (edit distance over the known text, blanks aside, from the lines inside that window) and
the median time of a whole run on the same screenshot. Goals: the label read, an error rate no
worse than tesseract's own and a time no more than 1.0x tesseract's with its sparse-text layout
(the layout that reads the label)."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
HELPER = os.path.join(BUILD, "src", "bin", "korvane-ocr")
EDITOR = os.path.join(BUILD, "src", "bin", "vantile-editor")
LANGS = "jpn+eng"
RUNS = int(os.environ.get("OCR_BENCH_RUNS", "3"))

TEXT = "\n".join([
    "ファイルを保存する前に内容を確認してください",
    "Save the document before closing the window",
    "設定 Settings 編集 Edit 表示 View ヘルプ Help",
    "The quick brown fox jumps over the lazy dog 1234",
    "検索結果は左側のパネルに表示されます",
    "Press the button to start the session again",
    "作業フォルダ: /home/user/projects/korvane",
])
EDITOR_BOX = (0, 0, 1000, 640)   # x, y, w, h of the text window (vantile-editor's place)
LABEL = "保存 Save"
LABEL_BOX = (1300, 420, 220, 80)

LABEL_WINDOW = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title="dialog")
w.set_default_size({LABEL_BOX[2]}, {LABEL_BOX[3]})
w.move({LABEL_BOX[0]}, {LABEL_BOX[1]})
w.add(Gtk.Label(label={LABEL!r}))
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
"""


def squeeze(s):
    return "".join(s.split())


def distance(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def inside(box, x, y, w, h):
    bx, by, bw, bh = box
    cx, cy = x + w / 2, y + h / 2
    return bx <= cx < bx + bw and by <= cy < by + bh


def timed(argv, env=None):
    times, out = [], None
    for _ in range(RUNS):
        start = time.perf_counter()
        out = subprocess.run(argv, capture_output=True, text=True, check=True, env=env).stdout
        times.append(time.perf_counter() - start)
    return statistics.median(times), out


def helper_lines(out):
    result = json.loads(out)["result"]
    return [(l["text"], l["x"], l["y"], l["w"], l["h"]) for l in result["lines"]]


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


def score(lines):
    window = sorted((l for l in lines if inside(EDITOR_BOX, *l[1:])), key=lambda l: (l[2], l[1]))
    read = squeeze("".join(l[0] for l in window))
    truth = squeeze(TEXT)
    label = any(squeeze(LABEL) in squeeze(l[0]) for l in lines if inside(LABEL_BOX, *l[1:]))
    return distance(read, truth), len(truth), label


def wait_for_windows(titles, seconds=60):
    """Until every titled top-level window is mapped (and a moment more for its drawing)."""
    from Xlib import X, display
    d = display.Display()
    until = time.time() + seconds
    while time.time() < until:
        shown = set()
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    shown.add(w.get_wm_name())
            except Exception:  # a window that went away meanwhile
                pass
        if set(titles) <= shown:
            time.sleep(1.5)
            return True
        time.sleep(0.1)
    return False


def main():
    if not shutil.which("tesseract"):
        print("tesseract is not installed: no comparison")
        return 1
    work = tempfile.mkdtemp(prefix="korvane-ocr-bench-")
    env = dict(os.environ, NO_AT_BRIDGE="1")
    # One thread for every reader, as the helper runs itself: OpenMP's spinning threads make
    # tesseract's time a matter of the machine's load.
    one = dict(os.environ, OMP_THREAD_LIMIT="1")
    editor = subprocess.Popen([EDITOR, TEXT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    label = subprocess.Popen(["/usr/bin/python3", "-c", LABEL_WINDOW], env=env, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_windows(["vantile-editor", "dialog"]):
            print("the two windows did not appear")
            return 1
        shot = os.path.join(work, "screen.png")
        subprocess.run(["import", "-window", "root", shot] if shutil.which("import") and not shutil.which("scrot")
                       else ["scrot", "-o", shot], check=True)
        readers = [
            ("korvane-ocr", [HELPER, shot], helper_lines),
            ("tesseract (default layout)", ["tesseract", shot, "stdout", "-l", LANGS, "tsv"], tesseract_lines),
            ("tesseract --psm 11 (sparse)", ["tesseract", shot, "stdout", "-l", LANGS, "--psm", "11", "tsv"],
             tesseract_lines),
        ]
        figures = {}
        for name, argv, parse in readers:
            seconds, out = timed(argv, one)
            errors, total, found = score(parse(out))
            figures[name] = (seconds, errors, total, found)
        ref_time = figures["tesseract --psm 11 (sparse)"][0]
        best_errors = min(f[1] for n, f in figures.items() if n != "korvane-ocr")
        print(f"OCR of a 1920x1080 screen with a text window and a small '{LABEL}' window ({LANGS})")
        for name, (seconds, errors, total, found) in figures.items():
            line = (f"  {name:28s} label {'read' if found else 'MISSED':6s}  text window {errors}/{total} errors "
                    f"({100 * errors / total:.1f}%)  time {seconds:.2f} s ({seconds / ref_time:.2f}x tesseract --psm 11)")
            if name == "korvane-ocr":
                met = found and errors <= best_errors and seconds <= ref_time
                line += (f"  | goal: label read, errors <= tesseract's best ({best_errors}), time <= 1.0x: "
                         f"{'met' if met else 'NOT met'}")
            print(line)
    finally:
        for p in (editor, label):
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
