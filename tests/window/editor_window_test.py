"""The editor in the real window writes back exactly what it read apart from the user's typing
(line ends, byte-order mark, final line end, the file's own indentation), and asks before writing
over a file another program changed meanwhile, also one that put the file's size and time back.
The files are opened the way an agent hands one over (open_markdown through korvane-mcp, then the
Markdown viewer's editor button) or from the file panel; keys are pressed through XTest.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, wait_until  # noqa: E402

AT_START = ("Control_L", "Home")
SAVE = ("Control_L", "s")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class EditorWindowTest(AppWindowTest):
    prefix = "korvane-editor-"

    def type_into_editor(self, *taps):
        """Real key presses through XTest into the editor, after a real click into its text:
        each tap is a character or a (modifier, key) pair such as ("Control_L", "s")."""
        from Xlib import X, XK, display
        from Xlib.ext import xtest
        rect = self.driver.execute(
            "const r = document.querySelector('.editor-viewer .cm-content').getBoundingClientRect();"
            "return [r.left + 40, r.top + 6];")
        self.click_in_page(*rect)
        # On a loaded machine the click can be handled after the keys would arrive: type only
        # once the editor holds the focus, clicking again if the first click was not taken.
        focused = "return !!document.activeElement?.closest('.editor-viewer .cm-content')"

        def editor_focused():
            if self.driver.execute(focused):
                return True
            self.click_in_page(*rect)
            time.sleep(0.2)
            return self.driver.execute(focused)
        wait_until(editor_focused, "the editor's focus")
        dpy = display.Display()
        shift = dpy.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        for tap in taps:
            held, name = tap if isinstance(tap, tuple) else (None, tap)
            sym = XK.string_to_keysym(name)
            code = dpy.keysym_to_keycode(sym)
            with_shift = dpy.keycode_to_keysym(code, 0) != sym
            mods = ([dpy.keysym_to_keycode(XK.string_to_keysym(held))] if held else []) + ([shift] if with_shift else [])
            for m in mods:
                xtest.fake_input(dpy, X.KeyPress, m)
            xtest.fake_input(dpy, X.KeyPress, code)
            xtest.fake_input(dpy, X.KeyRelease, code)
            for m in reversed(mods):
                xtest.fake_input(dpy, X.KeyRelease, m)
            dpy.sync()
        dpy.close()

    def open_in_editor(self, sid, path):
        name = os.path.basename(path)
        self.open_markdown(sid, path, "return document.querySelector('.markdown-viewer .dom-viewer-title')?.textContent === '📄 %s'" % name)
        self.driver.click(".markdown-viewer .to-editor-btn")
        self.driver.wait_for("return document.querySelector('.editor-viewer .editor-host')?.dataset.loaded === '1'", 20)

    def title(self):
        return self.driver.execute("return document.querySelector('.editor-viewer .dom-viewer-title')?.textContent ?? null")

    def close_editor(self):
        self.driver.click(".editor-viewer .close-btn")
        self.driver.wait_for("return !document.querySelector('.editor-viewer')", 10)

    def test_one_edit_keeps_line_ends_mark_and_last_line_end_and_a_second_writer_is_asked_about(self):
        folder = os.path.join(self.home, "files")
        os.makedirs(folder)
        sid = self.start_session(self.home)
        rows = [
            ("crlf.md", "…🎉\r\nsecond line\r\n\tthird\r\nlast"),
            ("lf.md", "one\ntwo\n"),
            ("mixed.md", "dos\r\nunix\nold mac\rend\r\n"),
            ("bom.md", "\ufeffwith mark\r\nsecond\r\n"),
            ("nofinal.md", "no final\nline end"),
        ]
        for name, content in rows:
            with self.subTest(name):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(content.encode())
                self.open_in_editor(sid, path)
                self.type_into_editor(AT_START, "a", "b")
                wait_until(lambda: (self.title() or "").startswith("● "), "the dirty mark")
                self.type_into_editor(SAVE)
                want = ("\ufeffab" + content[1:]) if content.startswith("\ufeff") else "ab" + content
                wait_until(lambda: read_bytes(path) == want.encode(), f"{name} saved as it was plus the edit")
                wait_until(lambda: self.title() == name, f"{name} clean")
                self.close_editor()

        shared = os.path.join(folder, "shared.md")
        with open(shared, "wb") as f:
            f.write(b"mine\r\n")
        self.open_in_editor(sid, shared)
        # The agent rewrites the file after it was opened; the user's save must not erase that.
        with open(shared, "wb") as f:
            f.write(b"agent text\n")
        self.type_into_editor(AT_START, "x")
        self.type_into_editor(SAVE)
        self.driver.wait_for("return !!document.querySelector('.editor-viewer .editor-conflict')", 20)
        self.assertEqual(read_bytes(shared), b"agent text\n")
        self.driver.click(".editor-viewer .conflict-cancel")
        self.driver.wait_for("return !document.querySelector('.editor-viewer .editor-conflict')", 10)
        self.assertEqual(read_bytes(shared), b"agent text\n")
        self.assertEqual(self.title(), "● shared.md")
        self.type_into_editor(SAVE)
        self.driver.wait_for("return !!document.querySelector('.editor-viewer .editor-conflict')", 20)
        self.driver.click(".editor-viewer .conflict-keep")
        wait_until(lambda: read_bytes(shared) == b"xmine\r\n", "the user's text written on their word")
        wait_until(lambda: self.title() == "shared.md", "clean after keeping mine")

    def open_from_file_panel(self, name):
        """Opens `name` of the main session's folder from the file panel (Ctrl+B from outside the terminal)."""
        d = self.driver
        d.execute("document.activeElement && document.activeElement.blur();"
                  "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true}));")
        row = "[...document.querySelectorAll('.file-tree .ft-tree [data-file]')].find(r => r.querySelector('.ft-name').textContent === arguments[0])"
        d.wait_for(f"return !!{row}", 30, name)
        d.execute(f"{row}.click()", name)
        d.wait_for("return document.querySelector('.editor-viewer .editor-host')?.dataset.loaded === '1'", 20)

    @unittest.skipUnless(shutil.which("make"), "make is not installed")
    def test_a_tab_indented_makefile_gets_tab_indented_new_lines(self):
        # Enter after a recipe line used to indent with four spaces: make then stops at
        # "missing separator".
        folder = os.path.join(self.home, "build")
        os.makedirs(folder)
        makefile = os.path.join(folder, "Makefile")
        with open(makefile, "wb") as f:
            f.write(b"all: out\n\nout:\n\techo building > out\n")
        self.start_session(folder)
        self.open_from_file_panel("Makefile")
        self.type_into_editor(AT_START, "Down", "Down", "Down", "End", "Return", *"touch", "space", *"done", SAVE)
        wait_until(lambda: read_bytes(makefile) == b"all: out\n\nout:\n\techo building > out\n\ttouch done\n",
                   "the new recipe line indented with a tab")
        run = subprocess.run(["make", "-n"], cwd=folder, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "echo building > out\ntouch done\n")

    def test_a_writer_that_puts_size_and_time_back_is_asked_about(self):
        # cp -p keeps the size and sets the old modification time again: a check of those two
        # alone took the file for the one that was opened and wrote over the other writer's text.
        folder = os.path.join(self.home, "files")
        os.makedirs(folder)
        path = os.path.join(folder, "kept.md")
        theirs = os.path.join(folder, "theirs.txt")
        with open(path, "wb") as f:
            f.write(b"mine\n")
        with open(theirs, "wb") as f:
            f.write(b"them\n")
        for p in (path, theirs):
            os.utime(p, (1_600_000_000, 1_600_000_000))
        before = os.stat(path)
        sid = self.start_session(self.home)
        # Opened once the file's own stat is too old to count as fresh: only what the other
        # writer cannot put back tells the two apart.
        time.sleep(max(0.0, before.st_ctime + 2.5 - time.time()))
        self.open_in_editor(sid, path)
        subprocess.run(["cp", "-p", theirs, path], check=True)
        after = os.stat(path)
        self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ino), (before.st_size, before.st_mtime_ns, before.st_ino))
        self.type_into_editor(AT_START, "x")
        self.type_into_editor(SAVE)
        self.driver.wait_for("return !!document.querySelector('.editor-viewer .editor-conflict')", 20)
        self.assertEqual(read_bytes(path), b"them\n")
        self.driver.click(".editor-viewer .conflict-keep")
        wait_until(lambda: read_bytes(path) == b"xmine\n", "the user's text written on their word")


if __name__ == "__main__":
    unittest.main(verbosity=2)
