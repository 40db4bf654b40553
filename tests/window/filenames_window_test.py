"""Every file name in the real window: names of any bytes (two that are not UTF-8 and differ only
in such a byte among them) are listed in the file panel, each bad byte shown as \\xFF so that
the two can be told apart, opened in the editor, staged, unstaged and committed through the git
view, and git is asked what it holds (`git diff --cached --name-only -z`), byte for byte.

Run by scripts/test.d/30-window (which starts Xvfb); needs the built program.
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest  # noqa: E402

# Each name as its bytes, with the text the panel shows for it.
NAMES = [
    (b"bad\xffname.txt", "bad\\xFFname.txt"),
    # Shown with U+FFFD for the bad byte, this one and the first read alike.
    (b"bad\xfename.txt", "bad\\xFEname.txt"),
    (b"a b.txt", "a b.txt"),
    (b"new\nline.txt", "new\nline.txt"),
    (b"q\"uo'te.txt", "q\"uo'te.txt"),
    (b"-dash.txt", "-dash.txt"),
    ("日本語.txt".encode(), "日本語.txt"),
    (b"100%.txt", "100%.txt"),
    (b"%ff.txt", "%ff.txt"),
]
BAD = NAMES[0]


class FileNamesWindowTest(AppWindowTest):
    prefix = "korvane-names-"

    def git(self, *args):
        return subprocess.run(["git", *args], cwd=self.repo, env=self.env, check=True, capture_output=True).stdout

    def staged(self):
        return sorted(n for n in self.git("diff", "--cached", "--name-only", "-z").split(b"\0") if n)

    def press(self, selector_script, what):
        """Clicks the button that `selector_script` (a page expression) finds, once it is there."""
        d = self.driver
        d.wait_for(f"const b = {selector_script}; return !!b && !b.disabled", 20)
        d.execute(f"{selector_script}.click()")

    def test_names_of_any_bytes_are_listed_opened_staged_unstaged_and_committed(self):
        d = self.driver
        self.repo = os.path.join(self.home, "names")
        os.makedirs(self.repo)
        with open(os.path.join(self.home, ".gitconfig"), "w") as f:
            f.write("[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n")
        self.git("init", "-q")
        for raw, text in NAMES:
            with open(os.path.join(os.fsencode(self.repo), raw), "wb") as f:
                f.write(f"content of {text}\n".encode())
        self.start_session(self.repo)

        # The file panel (Ctrl+B from outside the terminal) lists every name as its text.
        d.execute("document.activeElement && document.activeElement.blur();"
                  "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true}));")
        rows = "[...document.querySelectorAll('.file-tree .ft-tree [data-file]')]"
        d.wait_for(f"return {rows}.length === arguments[0]", 30, len(NAMES))
        shown = d.execute(f"return {rows}.map(r => [r.querySelector('.ft-name').textContent, r.title])")
        self.assertEqual(sorted(name for name, _ in shown), sorted(text for _, text in NAMES))
        self.assertEqual(sorted(title for _, title in shown), sorted(os.path.join(self.repo, text) for _, text in NAMES))

        # The name that is not UTF-8 opens in the editor with its own content.
        d.execute(f"{rows}.find(r => r.querySelector('.ft-name').textContent === arguments[0]).click()", BAD[1])
        d.wait_for("const e = document.querySelector('.editor-viewer .cm-content');"
                   "return !!e && e.textContent.includes(arguments[0])", 30, "content of " + BAD[1])

        # Stage every change from the git view, one button at a time.
        self.press("[...document.querySelectorAll('.ft-tabs .ft-tab')].find(b => b.title === 'Git')", "the Git tab")
        d.wait_for("return document.querySelectorAll('.git-changes .git-file').length === arguments[0]", 30, len(NAMES))
        git_rows = d.execute("return [...document.querySelectorAll('.git-changes .git-file')]"
                             ".map(r => [r.querySelector('.git-name').textContent, r.title])")
        self.assertEqual(sorted(map(tuple, git_rows)), sorted((text, text) for _, text in NAMES))
        for n in range(len(NAMES)):
            self.press("document.querySelector('.git-changes .git-file .git-act')", "a stage button")
            d.wait_for("return document.querySelectorAll('.git-staged .git-file').length === arguments[0]", 20, n + 1)
        self.assertEqual(self.staged(), sorted(raw for raw, _ in NAMES))

        # Unstaged by its own button, then staged again.
        by_title = "[...document.querySelectorAll('.git-{group} .git-file')].find(r => r.title === arguments[0])"
        d.wait_for(f"return !!{by_title.format(group='staged')}", 20, BAD[1])
        d.execute(f"{by_title.format(group='staged')}.querySelector('.git-act').click()", BAD[1])
        deadline = time.time() + 20
        while BAD[0] in self.staged():
            self.assertLess(time.time(), deadline, "the name was never unstaged")
            time.sleep(0.1)
        self.assertEqual(self.staged(), sorted(raw for raw, _ in NAMES[1:]))
        d.wait_for(f"return !!{by_title.format(group='changes')} && !{by_title.format(group='changes')}.querySelector('.git-act').disabled",
                   20, BAD[1])
        d.execute(f"{by_title.format(group='changes')}.querySelector('.git-act').click()", BAD[1])
        d.wait_for("return document.querySelectorAll('.git-staged .git-file').length === arguments[0]", 20, len(NAMES))
        self.assertEqual(self.staged(), sorted(raw for raw, _ in NAMES))

        # Committed with a message typed into the view.
        d.execute("const t = document.querySelector('.git-commit textarea');"
                  "Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'every name');"
                  "t.dispatchEvent(new Event('input', {bubbles: true}));")
        self.press("document.querySelector('.git-commit-btn')", "the commit button")
        d.wait_for("return !!document.querySelector('.git-clean')", 30)
        self.assertEqual(self.staged(), [])
        committed = sorted(n for n in self.git("ls-tree", "-r", "-z", "--name-only", "HEAD").split(b"\0") if n)
        self.assertEqual(committed, sorted(raw for raw, _ in NAMES))
        self.assertEqual(self.git("log", "-1", "--format=%s"), b"every name\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
