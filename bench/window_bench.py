"""Figures of the real window (run through bench/window_bench, which starts Xvfb)."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from webdriver import Driver  # noqa: E402

BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))


def env_for(home):
    return dict(os.environ, HOME=home, TMPDIR=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CACHE_HOME=os.path.join(home, "cache"))


def start_to_first_invoke(runs=5):
    """Wall time from asking the driver for a session (which starts the program) to the end of
    the page's first invoke: an upper bound, the driver's own work included."""
    figures = []
    for _ in range(runs):
        home = tempfile.mkdtemp(prefix="korvane-bench-")
        d = Driver(BINARY, env_for(home))
        try:
            t0 = time.time()
            d.start()
            d.wait_for("return !!window.__KORVANE_SHELL__", 20)
            assert d.invoke("plugin:app|version")[0] == "ok"
            figures.append(time.time() - t0)
        finally:
            d.quit()
    return figures


def main():
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    d = Driver(BINARY, env_for(home))
    try:
        d.start()
        d.wait_for("return window.__placeholderReady === true")
        # Round trips of a main-thread command that touches the registry.
        times = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "(async () => { const t = [];"
            "  for (let i = 0; i < 50; i++) await sh.invoke('session_list');"
            "  for (let i = 0; i < 1000; i++) { const a = performance.now();"
            "    await sh.invoke('session_list'); t.push(performance.now() - a); }"
            "  const a = performance.now();"
            "  for (let i = 0; i < 1000; i++) await sh.invoke('session_list');"
            "  return [t, (performance.now() - a) / 1000]; })().then(done, e => done(String(e)));")
        times, mean = times
        times.sort()
        # The page's clock is coarse (WebKit rounds it), so the mean of a run of calls is given too.
        print(f"invoke round trip (session_list): median {statistics.median(times):.3f} ms, "
              f"p90 {times[int(len(times) * 0.9)]:.3f} ms, mean over 1000 sequential calls {mean:.3f} ms")

        # A program that writes 64 MiB to its terminal once the page has attached.
        size = int(os.environ.get('KORVANE_BENCH_MIB', '32')) << 20
        blob = os.path.join(home, "blob.txt")
        with open(blob, "wb") as f:
            chunk = (b"0123456789abcdefghijklmnopqrstuvwxyz" * 1000)[:32768]
            for _ in range(size // len(chunk)):
                f.write(chunk)
        kind, meta = d.invoke("session_create", {"args": {
            "cwd": home, "cols": 200, "rows": 50, "command": "/bin/sh",
            "claudeArgs": ["-c", f"stty raw -echo; sleep 0.5; cat {blob}; sleep 30"]}})
        assert kind == "ok", meta
        result = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "const want = arguments[0]; let got = 0, first = 0, chunks = 0;"
            "const ch = new sh.Channel(b => { if (!first) first = performance.now(); got += b.length; chunks++;"
            "  if (got >= want) done([got, performance.now() - first, chunks]); });"
            "setTimeout(() => done([got, performance.now() - first, chunks]), 25000);"
            "sh.invoke('session_attach', { id: arguments[1], onOutput: ch }).catch(e => done(String(e)));",
            size, meta["id"])
        got, ms, chunks = result
        print(f"session_attach channel into the main webview: {got / (ms / 1000) / 1e6:.1f} MB/s "
              f"({got} bytes in {ms:.0f} ms, {chunks} deliveries)")
        d.invoke("session_kill", {"id": meta["id"]})
    finally:
        d.quit()

    starts = start_to_first_invoke()
    if starts:
        print(f"process start to first invoke: median {statistics.median(starts) * 1000:.0f} ms "
              f"(runs: {', '.join(f'{s * 1000:.0f}' for s in starts)} ms)")
    else:
        print("process start to first invoke: no figure (the page never answered)")


if __name__ == "__main__":
    main()
