"""An agent shows a Markdown file: its open_markdown call goes through korvane-mcp to the running
korvane, whose interface shows the file beside the session, follows its changes, and loads its
relative image through the file-preview scheme.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, png  # noqa: E402


def long_table(rows, cols=20):
    """A table of `rows` rows and `cols` columns, about 42 bytes a row; row i starts with i."""
    head = "|" + "|".join(f"c{k}" for k in range(cols)) + "|\n" + "|" + "-|" * cols + "\n"
    return head + "".join(f"|{i}|" + "x|" * (cols - 1) + "\n" for i in range(rows))


# The page's longest hold of its thread from now on, from a timer that asks to run every 5 ms.
HEARTBEAT = """
window.__held = 0;
clearTimeout(window.__beat);
let last = performance.now();
const beat = () => {
  const t = performance.now();
  window.__held = Math.max(window.__held, t - last);
  last = t;
  window.__beat = setTimeout(beat, 5);
};
beat();
return true;
"""

# Whether the viewer titled arguments[0] shows text: a drawn piece, or a piece as visible text.
SHOWN = """
const v = [...document.querySelectorAll('.markdown-viewer')].find(
  (e) => e.querySelector('.dom-viewer-title')?.textContent === arguments[0]);
return !!v && [...v.querySelectorAll('.markdown-section')].some((s) =>
  s.dataset.piece === 'tree' || getComputedStyle(s.firstElementChild).visibility === 'visible');
"""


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

    def test_documents_the_parser_is_slow_on_leave_the_page_answering(self):
        # The parser held the page's thread for seconds on these (a table of 4,000 rows 14.5 s);
        # now it parses in a worker, and what it cannot parse in time shows as text.
        d = self.driver
        sid = self.start_session(self.home)
        docs = [("table.md", long_table(4000)), ("emphasis.md", "*a **a " * 40000), ("brackets.md", "[" * 60000)]
        for name, text in docs:
            path = os.path.join(self.home, name)
            with open(path, "w") as f:
                f.write(text)
            # Dated a minute back: a file written just now is read again until its stat can be trusted.
            past = time.time() - 60
            os.utime(path, (past, past))
            d.execute(HEARTBEAT)
            self.open_markdown(sid, path, self.shown_script(name))
            # A bound far above the goal (100 ms, bench/markdown_stall_bench), far below the old seconds.
            held = d.execute("return window.__held")
            self.assertLess(held, 1500, name)
            d.wait_for(self.shown_script(name), 20)
            if name == "table.md":
                # Drawn as a table in parts, with the table's header once and its last row at its end.
                d.wait_for("return document.querySelector('.markdown-viewer tbody td')?.textContent === '0'", 20)
                self.assertEqual(d.execute("return document.querySelectorAll('.markdown-viewer thead').length"), 1)
                d.wait_for("""const b = document.querySelector('.markdown-viewer .markdown-body');
                    b.scrollTop = b.scrollHeight;
                    return [...b.querySelectorAll('tbody tr')].some((r) => r.firstElementChild.textContent === '3999')""", 20)
            else:
                # Shown as its text from its start.
                d.wait_for("""return [...document.querySelectorAll('.markdown-viewer .markdown-plain')].some((p) =>
                    getComputedStyle(p).visibility === 'visible')""", 20)
                shown = d.execute("""const b = document.querySelector('.markdown-viewer .markdown-sections');
                    return b.dataset.from === '0' && [...b.querySelectorAll('.markdown-plain')].map((p) => p.textContent).join('')""")
                self.assertTrue(shown and text.startswith(shown), name)
        self.assertLess(d.execute("return window.__held"), 1500)

    @staticmethod
    def shown_script(name):
        return "return ((title) => {%s})('📄 %s')" % (SHOWN.replace("arguments[0]", "title"), name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
