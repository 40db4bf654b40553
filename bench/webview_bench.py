"""Figures of the in-app browser in the real window (run through bench/webview_bench, which
starts Xvfb): the snapshot of a 1280 x 800 area, and the main page's largest frame gap while the
browser view follows its pane at 60 bounds updates a second."""
import http.server
import os
import statistics
import sys
import tempfile
import threading

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from webdriver import Driver  # noqa: E402

BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane-placeholder-ui"))

PAGE = (b"<!doctype html><html><body style='margin:0;background:linear-gradient(90deg,#c33,#33c)'>"
        b"<h1>korvane bench</h1>" + b"<p>lorem ipsum dolor sit amet</p>" * 200 + b"</body></html>")


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    env = dict(os.environ, HOME=home, TMPDIR=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    d = Driver(BINARY, env)
    try:
        d.start()
        d.wait_for("return document.readyState === 'complete'")
        d.execute("window.__navs = 0; window.__KORVANE_SHELL__.listen('browser://nav', () => window.__navs++);")
        assert d.invoke("browser_open", {"url": url, "bounds": {"x": 0, "y": 0, "w": 1280, "h": 800}})[0] == "ok"
        d.wait_for("return window.__navs > 0", 20)
        times = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "(async () => { const t = []; const b = { x: 0, y: 0, w: 1280, h: 800 };"
            "  await new Promise(r => setTimeout(r, 500));"
            "  for (let i = 0; i < 3; i++) await sh.invoke('browser_snapshot', { bounds: b, dpr: 1 });"
            "  for (let i = 0; i < 20; i++) { const a = performance.now();"
            "    const png = await sh.invoke('browser_snapshot', { bounds: b, dpr: 1 });"
            "    if (!png.startsWith('data:image/png;base64,')) throw new Error('no picture');"
            "    t.push(performance.now() - a); }"
            "  return t; })().then(done, e => done(String(e)));")
        assert isinstance(times, list), times
        times.sort()
        print(f"browser_snapshot of 1280x800: median {statistics.median(times):.1f} ms, "
              f"max {times[-1]:.1f} ms (goal: median <= 100 ms)")

        gaps = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "(async () => { const gaps = []; let last = performance.now(); let on = true;"
            "  const frame = (t) => { gaps.push(t - last); last = t; if (on) requestAnimationFrame(frame); };"
            "  requestAnimationFrame(frame);"
            "  const start = performance.now(); let i = 0;"
            "  await new Promise(resolve => { const timer = setInterval(() => {"
            "    i++; const x = 40 + (i % 60) * 4, y = 30 + (i % 30) * 3;"
            "    sh.invoke('browser_set_bounds', { bounds: { x, y, w: 600 + (i % 50) * 6, h: 400 + (i % 40) * 5 } });"
            "    if (performance.now() - start >= 2000) { clearInterval(timer); resolve(); } }, 1000 / 60); });"
            "  on = false; await new Promise(r => setTimeout(r, 50));"
            "  return [gaps.slice(1), i]; })().then(done, e => done(String(e)));")
        assert isinstance(gaps, list), gaps
        gaps, updates = gaps
        print(f"main page while the browser follows its pane ({updates} bounds updates in 2 s): "
              f"largest frame gap {max(gaps):.1f} ms, median {statistics.median(gaps):.1f} ms "
              f"(goal: largest <= 50 ms)")
        d.invoke("browser_close")
    finally:
        d.quit()
        server.shutdown()


if __name__ == "__main__":
    main()
