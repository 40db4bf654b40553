"""Media in the real window: files dragged from another program onto a plugin's viewer page come
in through the shell's drop events and are stored in the workspace, PDF pages drawn as images;
a Markdown file's links to a video and a sound file made here open in the media viewer, where
WebKit's GStreamer plays them.

Run by scripts/test.d/30-window's Xvfb; needs the built programs and gst-launch-1.0.
"""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, png  # noqa: E402



def pdf(pages):
    """A PDF of `pages` blank 60 x 40 pt pages."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(f"{3 + i} 0 R" for i in range(pages)), pages)]
    objects += ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] >>"] * pages
    out = b"%PDF-1.4\n"
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return out


def gst(*pipeline):
    subprocess.run(["gst-launch-1.0", "-q", *pipeline], check=True, timeout=60)


class MediaWindowTest(AppWindowTest):
    prefix = "korvane-media-"

    def test_files_dropped_on_a_viewer_page_are_stored_and_shown(self):
        d = self.driver
        outside = os.path.join(self.home, "desk")
        os.makedirs(outside)
        shot = os.path.join(outside, "screen shot.png")
        with open(shot, "wb") as f:
            f.write(png(7, 4, b"\xd0\x40\x20"))
        report = os.path.join(outside, "report.PDF")
        with open(report, "wb") as f:
            f.write(pdf(3))
        ws = self.start_plugin_session({}, [{"id": "pics", "label": "資料", "file": "", "type": "viewer"}], "scraps")
        # The page list is read after the view shows its default tab.
        tab = "[...document.querySelectorAll('.session-pane .plugin-tab')].find(t => t.textContent.includes('資料'))"
        d.wait_for(f"const t = {tab}; if (t && !t.classList.contains('active')) t.click();"
                   "return document.querySelector('.media-page .media-empty')?.textContent.includes('画像 / PDF をここにドロップ')", 20)

        box = d.execute("const r = document.querySelector('.media-page').getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2];")
        self.drop_files([shot, report], box[0], box[1],
                        "return document.querySelector('.media-page .media-count')?.textContent === '1 / 4'")
        folder = os.path.join(ws, "media", "pics")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["001_screen_shot.png", "002_report_p01.png", "003_report_p02.png", "004_report_p03.png"])
        with open(os.path.join(folder, "001_screen_shot.png"), "rb") as f:
            self.assertEqual(f.read(), png(7, 4, b"\xd0\x40\x20"))
        # Every stored file decodes as an image in the rail; the PDF pages were drawn by the back end.
        d.wait_for("const imgs = [...document.querySelectorAll('.media-page .media-thumb img')];"
                   "return imgs.length === 4 && imgs.every(i => i.complete && i.naturalWidth > 0)", 20)
        self.assertEqual(d.execute("return document.querySelector('.media-page .media-main img').naturalWidth"), 7)
        self.assertEqual(d.execute("return [...document.querySelectorAll('.media-page .media-thumb')].map(t => t.title)"),
                         ["001_screen_shot.png", "002_report_p01.png", "003_report_p02.png", "004_report_p03.png"])

        # Deleting the first image (the user confirms) removes its file through the back end.
        d.execute("window.confirm = (q) => { window.__asked = q; return true; };"
                  "document.querySelector('.media-page .media-bar button[title=\"この画像/ページを削除\"]').click()")
        d.wait_for("return document.querySelector('.media-page .media-count')?.textContent === '1 / 3'", 20)
        self.assertEqual(d.execute("return window.__asked"), "「001_screen_shot.png」を削除しますか？")
        self.assertEqual(sorted(os.listdir(folder)), ["002_report_p01.png", "003_report_p02.png", "004_report_p03.png"])

        # The next drop follows the highest number, not the count: nothing is written over.
        page3 = os.path.join(folder, "004_report_p03.png")
        with open(page3, "rb") as f:
            kept = f.read()
        self.drop_files([shot], box[0], box[1],
                        "return document.querySelector('.media-page .media-count')?.textContent === '1 / 4'")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["002_report_p01.png", "003_report_p02.png", "004_report_p03.png", "005_screen_shot.png"])
        with open(page3, "rb") as f:
            self.assertEqual(f.read(), kept)

    def test_the_audio_page_loads_when_first_shown(self):
        # The audio page comes in a chunk of its own the first time a plugin shows it: it must
        # still list its folder's files and show the player of the one chosen.
        d = self.driver
        sound = os.path.join(self.home, "scale.ogg")
        gst("audiotestsrc", "num-buffers=60", "!", "audioconvert", "!", "vorbisenc", "!", "oggmux", "!",
            "filesink", f"location={sound}")
        with open(sound, "rb") as f:
            self.start_plugin_session({"media_audio/tunes/scale.ogg": f.read()},
                                      [{"id": "tunes", "label": "音源", "file": "", "type": "audio"}], "practice")
        tab = "[...document.querySelectorAll('.session-pane .plugin-tab')].find(t => t.textContent.includes('音源'))"
        d.wait_for(f"const t = {tab}; if (t && !t.classList.contains('active')) t.click();"
                   "return document.querySelector('.audio-tab .audio-item-name')?.textContent === '1. scale.ogg'", 30)
        d.execute("document.querySelector('.audio-tab .audio-item').click()")
        d.wait_for("return !!document.querySelector('.audio-tab .audio-item.is-selected .audio-item-name') &&"
                   " !!document.querySelector('.audio-tab .audio-player .audio-seek')", 30)
        # The seek bar, which the sidebar's player shares with the page, keeps its styles.
        self.assertEqual(d.execute("return getComputedStyle(document.querySelector('.audio-tab .audio-seek')).position"),
                         "relative")

    def test_a_video_and_a_sound_file_play_in_the_media_viewer(self):
        d = self.driver
        folder = os.path.join(self.home, "clips")
        os.makedirs(folder)
        gst("videotestsrc", "num-buffers=45", "!", "video/x-raw,width=320,height=240,framerate=15/1", "!",
            "vp8enc", "!", "webmmux", "!", "filesink", f"location={os.path.join(folder, 'clip.webm')}")
        gst("audiotestsrc", "num-buffers=60", "!", "audioconvert", "!", "vorbisenc", "!", "oggmux", "!",
            "filesink", f"location={os.path.join(folder, 'tone.ogg')}")
        doc = os.path.join(folder, "media.md")
        with open(doc, "w") as f:
            f.write("# Clips\n\n[the clip](clip.webm) and [the tone](tone.ogg)\n")
        sid = self.start_session(self.home)
        self.open_markdown(sid, doc, "return !!document.querySelector('.session-pane[data-session-id=\"%s\"] .markdown-viewer h1')" % sid)

        for link, tag, name in (("the clip", "video", "clip.webm"), ("the tone", "audio", "tone.ogg")):
            with self.subTest(name):
                d.execute("[...document.querySelectorAll('.markdown-viewer a')].find(a => a.textContent === arguments[0]).click()",
                          link)
                d.wait_for(f"return !!document.querySelector('.media-overlay .media-main {tag}')", 20)
                self.assertEqual(d.execute("return document.querySelector('.media-overlay .media-name').textContent"), name)
                if tag == "video":
                    self.assert_first_frame_shows_before_play()
                d.execute(f"const m = document.querySelector('.media-overlay .media-main {tag}');"
                          "m.muted = true; window.__played = m.play().then(() => 'ok', e => String(e));")
                # It has a length, and its clock runs: the file was decoded, not just fetched.
                element = f"document.querySelector('.media-overlay .media-main {tag}')"
                try:
                    d.wait_for(f"const m = {element}; return !m.error && m.duration > 1 && m.currentTime > 0.3", 30)
                except AssertionError:
                    state = d.execute_async(
                        f"const done = arguments[arguments.length - 1]; const m = {element};"
                        "window.__played.then(p => done({played: p, src: m.src, error: m.error && [m.error.code, m.error.message],"
                        " ready: m.readyState, network: m.networkState, duration: m.duration, time: m.currentTime}));")
                    self.fail(f"{name} did not play: {state}")
                if tag == "video":
                    self.assertEqual(d.execute("const v = document.querySelector('.media-overlay video');"
                                               "return [v.videoWidth, v.videoHeight]"), [320, 240])
                d.execute("document.querySelector('.media-overlay .media-bar button[title=\"閉じる (Esc)\"]').click()")
                d.wait_for("return !document.querySelector('.media-overlay')", 10)


    def assert_first_frame_shows_before_play(self):
        """Before play the screen shows the clip's first frame: the test pattern's colour bars
        (yellow second, blue last), not a plain dark area. The points lie in the frame's upper
        part, away from the play button the player draws in its middle."""
        d = self.driver
        d.wait_for("const v = document.querySelector('.media-overlay video'); return v.readyState >= 2 && v.paused", 20)
        box = d.execute("const r = document.querySelector('.media-overlay video').getBoundingClientRect();"
                        "return [r.left, r.top, r.width, r.height]")
        left, top, width, height = box
        self.assertGreater(width, 30, box)
        points = {"yellow": (left + width * 1.5 / 7, top + height * 0.2, (255, 255, 0)),
                  "blue": (left + width * 6.5 / 7, top + height * 0.2, (0, 0, 255))}

        def near(got, want):
            return all(abs(g - w) <= 48 for g, w in zip(got, want))
        deadline = time.time() + 10
        while True:
            seen = {k: self.screen_pixel(x, y) for k, (x, y, _) in points.items()}
            if all(near(seen[k], points[k][2]) for k in points):
                break
            if time.time() > deadline:
                self.fail(f"the first frame is not on the screen before play: {dict((k, tuple(v)) for k, v in seen.items())}")
            time.sleep(0.2)
        self.assertTrue(d.execute("return document.querySelector('.media-overlay video').paused"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
