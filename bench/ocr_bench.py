"""The OCR helper against plain Tesseract on the screens of tests/desktop/ocr_screens.py (run through
bench/ocr_bench, which starts Xvfb): windows of known text over plain, gradient, striped and
photo-like desktops, type from 9 to 100 pixels, Japanese and English, dark on light and light on
dark, one window or many.

Per screen and reader it prints the character error rate (edit distance to the known texts,
blanks aside; text read from the desktop counts as errors), the windows left unread (more than
half their characters wrong) and the median processor time of a run on one thread (the wall time
beside it depends on the machine's load). Goals per screen: an error rate no worse than
`tesseract --psm 11`'s (the sparse-text layout, plain Tesseract's best on screens), no window
unread, and a processor time no more than 1.0x that Tesseract's. Arguments: the build folder,
then screen names to run only those; OCR_BENCH_RUNS sets the runs (5)."""
import os
import resource
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))
import ocr_screens  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
HELPER = os.path.join(BUILD, "src", "bin", "korvane-ocr")
RUNS = int(os.environ.get("OCR_BENCH_RUNS", "5"))


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(runs):
    """Per reader: (median processor seconds, median wall seconds, lines of its last run). The
    readers take turns, so that a change in the machine's load falls on all of them alike."""
    cpu, wall, lines = [[] for _ in runs], [[] for _ in runs], [None] * len(runs)
    for _ in range(RUNS):
        for i, run in enumerate(runs):
            c0, w0 = child_cpu(), time.perf_counter()
            _, lines[i] = run()
            cpu[i].append(child_cpu() - c0)
            wall[i].append(time.perf_counter() - w0)
    return [(statistics.median(c), statistics.median(w), l) for c, w, l in zip(cpu, wall, lines)]


def main():
    if not shutil.which("tesseract"):
        print("tesseract is not installed: no comparison")
        return 1
    names = sys.argv[2:] or list(ocr_screens.SCREENS)
    # One thread for every reader, as the helper runs itself: OpenMP's spinning threads make
    # Tesseract's time a matter of the machine's load.
    env = dict(os.environ, OMP_THREAD_LIMIT="1", NO_AT_BRIDGE="1")
    work = tempfile.mkdtemp(prefix="korvane-ocr-bench-")
    met = 0
    print(f"OCR of {ocr_screens.WIDTH}x{ocr_screens.HEIGHT} screens ({ocr_screens.LANGS}), median of {RUNS} runs, one thread")
    print(f"  {'screen':40s} {'korvane-ocr':>32s}   {'tesseract --psm 11':>32s}   goal")
    try:
        for name in names:
            shot = os.path.join(work, "screen.png")
            ocr_screens.render(name, shot)
            figures = []
            for cpu, wall, lines in timed([lambda: ocr_screens.korvane(HELPER, shot, env),
                                           lambda: ocr_screens.tesseract(shot, env)]):
                errors, chars, per_window = ocr_screens.score(name, lines)
                unread = sum(1 for e, c in per_window if e * 2 > c)
                figures.append((errors / chars, unread, len(per_window), cpu, wall))
            (k_rate, k_unread, windows, k_cpu, _), (t_rate, _, _, t_cpu, _) = figures
            ok = k_rate <= t_rate and k_unread == 0 and k_cpu <= t_cpu
            met += ok
            cells = [f"{rate:.3f} unread {unread}/{n} {cpu:5.2f} s ({wall:5.2f} wall)"
                     for rate, unread, n, cpu, wall in figures]
            print(f"  {name:40s} {cells[0]:>32s}   {cells[1]:>32s}   "
                  f"{'met' if ok else 'NOT met'} (time {k_cpu / t_cpu:.2f}x)", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"goal (rate <= tesseract's, every window read, time <= 1.0x) met on {met} of {len(names)} screens")
    return 0


if __name__ == "__main__":
    sys.exit(main())
