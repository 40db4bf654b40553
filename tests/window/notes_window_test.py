"""A long rich-text note in the real window: it opens in parts with only those near the view in
editors, scrolling to its middle makes the parts there editors and no others, Ctrl+End brings its
end into view as an editor, and what is typed there is saved with the
rest of the note exactly as it was read; the first key typed in a heading gives the same heading
in a later part its anchor anew.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, wait_until  # noqa: E402

IN_VIEW = """
const root = document.querySelector('.session-pane .note-rich');
const box = root.getBoundingClientRect();
const el = [...root.querySelectorAll('.ProseMirror p')].find((p) => p.textContent.startsWith('最後の段落'));
const r = el && el.getBoundingClientRect();
return !!r && r.top < box.bottom && r.bottom > box.top;
"""

# The headings in editors in the view, and how many editors the note has.
MIDDLE = """
const root = document.querySelector('.session-pane .note-rich');
const box = root.getBoundingClientRect();
const shown = [...root.querySelectorAll('.ProseMirror h2')].filter((h) => {
  const r = h.getBoundingClientRect();
  return r.top < box.bottom && r.bottom > box.top;
}).map((h) => h.textContent);
return [shown, root.querySelectorAll('.ProseMirror').length];
"""


class NotesWindowTest(AppWindowTest):
    prefix = "korvane-notes-"

    def test_a_long_note_opens_in_parts_and_saves_an_edit_at_its_end(self):
        d = self.driver
        sections = []
        for i in range(1500):
            # Every twentieth written the agent's way, which the editor would write otherwise.
            bullet = "*   " if i % 20 == 0 else "- "
            sections.append(f"## 節 {i}\n\n本文 {i} の段落。**太字** と [リンク](https://example.com/{i})。\n\n"
                            f"{bullet}項目 {i}\n{bullet}二つ目 {i}\n\n")
        text = "".join(sections) + "最後の段落 END-OF-NOTE\n"
        note = self.start_note_session(text)
        d.wait_for("return document.querySelector('.session-pane .note-rich .ProseMirror h2')?.textContent === '節 0'", 60)
        parts, editors = d.execute("const r = document.querySelector('.session-pane .note-rich');"
                                   "return [r.querySelectorAll('.note-part').length, r.querySelectorAll('.ProseMirror').length]")
        self.assertGreater(parts, 50)
        self.assertLessEqual(editors, 4)

        # The parts in view are found from the scroll position, wherever it is: the second place
        # is scrolled to once the first one's parts are made, when nothing else is left to
        # bring parts in.
        for fraction, low, high in ((0.5, 300, 1200), (0.75, 800, 1500)):
            d.execute(f"const r = document.querySelector('.session-pane .note-rich'); r.scrollTop = r.scrollHeight * {fraction}")
            shown = d.wait_for(f"const [shown] = (() => {{{MIDDLE}}})(); return shown.length && shown.every((h) => +h.split(' ').pop() > {low}) ? shown : null", 30)
            self.assertTrue(all(low < int(h.split()[-1]) < high for h in shown), shown)
            self.assertLessEqual(d.execute(MIDDLE)[1], 16)
        d.execute("document.querySelector('.session-pane .note-rich').scrollTop = 0")
        d.wait_for(f"const [shown] = (() => {{{MIDDLE}}})(); return shown.includes('節 0')", 30)

        d.execute("const r = document.querySelector('.session-pane .note-rich'); const pm = r.querySelector('.ProseMirror');"
                  "const range = document.createRange(); range.setStart(pm.querySelector('p').firstChild, 0);"
                  "range.collapse(true); pm.focus(); getSelection().removeAllRanges(); getSelection().addRange(range);")
        d.press("\ue009", "\ue010")
        d.wait_for(IN_VIEW, 30)
        # The key goes where the caret is, which the page shows at the end of the last paragraph.
        d.wait_for("const s = getSelection(); return !!s.anchorNode && s.anchorNode.textContent.includes('END-OF-NOTE')"
                   " && s.anchorOffset === s.anchorNode.textContent.length", 10)
        d.press("!")

        def saved():
            with open(note) as f:
                return f.read()
        wait_until(lambda: saved() != text, "the edit saved", 30)
        now = saved()
        # Only the last part is written anew; everything before it is the file's own text.
        head = 0
        while head < len(text) and text[head] == now[head]:
            head += 1
        self.assertTrue(now.endswith("最後の段落 END-OF-NOTE!\n"), now[-80:])
        self.assertGreater(head, len(text) - 3000)
        self.assertEqual(now.count("*   項目"), text.count("*   項目") - text[head:].count("*   項目"))

    def test_the_first_key_in_a_heading_renumbers_the_same_heading_in_a_later_part(self):
        d = self.driver
        sections = [f"## {'twin' if i in (0, 25) else f'topic {i}'}\n\nbody {i} of the note, long enough to fill a line of the page.\n\n"
                    for i in range(1000)]
        self.start_note_session("".join(sections) + "END-OF-NOTE\n")
        heads = "[...document.querySelectorAll('.session-pane .note-rich .ProseMirror h2')]"
        d.wait_for(f"return {heads}[0]?.id === 'twin'", 60)
        # The second twin is in the second part, an editor once the end of the first is in view.
        d.execute("const r = document.querySelector('.session-pane .note-rich'); r.scrollTop = r.querySelector('.note-part').offsetHeight - r.clientHeight / 2")
        d.wait_for(f"return {heads}.some((h) => h.id === 'twin-#2' && !h.closest('.note-part').contains(document.querySelector('.ProseMirror h2')))", 60)
        # The first key of the first part, once the parts are counted, ends the first twin's name.
        time.sleep(1)
        d.execute("const pm = document.querySelector('.session-pane .note-rich .ProseMirror'); const range = document.createRange();"
                  "range.selectNodeContents(pm.querySelector('h2')); range.collapse(false);"
                  "pm.focus({ preventScroll: true }); getSelection().removeAllRanges(); getSelection().addRange(range);")
        time.sleep(0.2)
        d.press("s")
        d.wait_for(f"return {heads}.some((h) => h.id === 'twins')", 10)
        d.wait_for(f"return {heads}.filter((h) => h.textContent === 'twin').map((h) => h.id).join() === 'twin'", 10)


if __name__ == "__main__":
    unittest.main()
