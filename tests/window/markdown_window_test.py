"""An agent shows a Markdown file: its open_markdown call goes through korvane-mcp to the running
korvane, whose interface shows the file beside the session, follows its changes, and loads its
relative image through the file-preview scheme.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, png  # noqa: E402



class MarkdownWindowTest(AppWindowTest):
    prefix = "korvane-markdown-"

    def test_an_agents_markdown_file_is_shown_and_followed(self):
        d = self.driver
        folder = os.path.join(self.home, "notes")
        os.makedirs(os.path.join(folder, "img"))
        with open(os.path.join(folder, "img", "dot.png"), "wb") as f:
            f.write(png(5, 3, b"\x20\x90\xd0"))
        doc = os.path.join(folder, "plan.md")
        with open(doc, "w") as f:
            f.write("# Plan\n\n<script>window.__ran = 1</script>\n\n![dot](img/dot.png)\n")
        sid = self.start_session(self.home)

        self.open_markdown(sid, doc, "return !!document.querySelector('.session-pane[data-session-id=\"%s\"] .markdown-viewer h1')" % sid)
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
