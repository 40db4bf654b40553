"""An agent shows a Markdown file: its open_markdown call goes through korvane-mcp to the running
korvane, whose interface shows the file beside the session, follows its changes, and loads its
relative image through the file-preview scheme.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
MCP = os.path.join(os.path.dirname(BINARY), "korvane-mcp")
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x20\x90\xd0" * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class MarkdownWindowTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="korvane-markdown-")
        env = dict(os.environ, HOME=self.home, TMPDIR=self.home, KORVANE_CLAUDE_BIN=FAKE_AGENT,
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        env.pop("XDG_RUNTIME_DIR", None)
        self.env = env
        self.driver = Driver(BINARY, env)
        self.driver.start()
        self.driver.wait_for("return !!document.querySelector('.app-shell')", 20)

    def tearDown(self):
        self.driver.quit()

    def open_markdown(self, sid, path):
        info = os.path.join(self.home, ".config", "korvane", "socket-info.json")
        deadline = time.time() + 20
        while not os.path.exists(info):
            self.assertLess(time.time(), deadline, "the MCP host wrote no discovery file")
            time.sleep(0.05)
        lines = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
             "params": {"name": "open_markdown", "arguments": {"path": path}}},
        ]
        out = subprocess.run([MCP], input="".join(json.dumps(m) + "\n" for m in lines), capture_output=True,
                             text=True, timeout=30,
                             env=dict(self.env, KORVANE_SOCKET_INFO=info, KORVANE_SESSION_ID=sid))
        replies = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        return next(r for r in replies if r.get("id") == 2)

    def test_an_agents_markdown_file_is_shown_and_followed(self):
        d = self.driver
        folder = os.path.join(self.home, "notes")
        os.makedirs(os.path.join(folder, "img"))
        with open(os.path.join(folder, "img", "dot.png"), "wb") as f:
            f.write(png(5, 3))
        doc = os.path.join(folder, "plan.md")
        with open(doc, "w") as f:
            f.write("# Plan\n\n<script>window.__ran = 1</script>\n\n![dot](img/dot.png)\n")
        kind, meta = d.invoke("session_create", {"args": {"cwd": self.home, "cols": 120, "rows": 32,
                                                          "command": FAKE_AGENT}})
        self.assertEqual(kind, "ok", meta)
        sid = meta["id"]
        d.execute("location.reload()")
        d.wait_for("return !!document.querySelector('.session-card.role-main[data-session-id=\"%s\"]')" % sid, 20)

        call = self.open_markdown(sid, doc)
        self.assertEqual(json.loads(call["result"]["content"][0]["text"]), {"ok": True})
        d.wait_for("return !!document.querySelector('.session-pane[data-session-id=\"%s\"] .markdown-viewer h1')" % sid, 20)
        self.assertEqual(d.execute("return document.querySelector('.markdown-viewer .dom-viewer-title').textContent"),
                         "📄 plan.md")
        self.assertIn("<script>", d.execute("return document.querySelector('.markdown-viewer .markdown-body').textContent"))
        self.assertIsNone(d.execute("return window.__ran ?? null"))
        # The image came through the file-preview scheme: it has the file's own size.
        d.wait_for("const i = document.querySelector('.markdown-viewer img'); return !!i && i.complete && i.naturalWidth === 5", 20)

        with open(doc, "w") as f:
            f.write("# Plan, second draft\n")
        d.wait_for("return document.querySelector('.markdown-viewer h1')?.textContent === 'Plan, second draft'", 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
