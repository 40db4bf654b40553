#!/usr/bin/python3
"""vantile under an X server: its ten lines without arguments, a query's line, the clipboard
image read through xclip, and the --act run against the stand-in editor.

Run under xvfb-run (scripts/test.d/40-desktop); the build folder is the first argument.
"""
import os
import re
import subprocess
import sys
import tempfile
import zlib
import struct

build = sys.argv[1] if len(sys.argv) > 1 else "build"
vantile = os.path.join(build, "src", "bin", "vantile")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def run(args, tmp):
    env = dict(os.environ, TMPDIR=tmp + "/", NO_AT_BRIDGE="1")
    for name in ("KORVANE_OCR_BIN", "KORVANE_SCREEN_SCALE", "GDK_SCALE", "KORVANE_CAPTURE_PROGRAM"):
        env.pop(name, None)
    out = subprocess.run([vantile] + args, env=env, capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, f"vantile {args} ends with status 0")
    return out.stdout.split("\n")[:-1]


def png(width, height):
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


with tempfile.TemporaryDirectory() as tmp:
    lines = run([], tmp)
    check(len(lines) == 10, f"ten lines without arguments (got {len(lines)})")
    expected = [
        r"── desktop probe ──",
        re.escape(f"tmp_dir = {tmp}"),
        r"権限: screen_recording=true accessibility=true",
        re.escape('✅ screenshot: {"height":1080,"path":"' + tmp + '/vantile.png","scale":1.0,"width":1920}'),
        r'✅ screen_ocr: \{"height":1080,"line_count":\d+,"sample":\[.*\],"scale":1\.0,"width":1920\}',
        r"⚠️ clipboard_image_to: クリップボードに画像がありません\(先に ⌃⌘⇧4 で範囲をコピー\)",
        r"✅ preview_data_url: \d+ bytes / 2MB制限 OK\(回避成功\)",
        r"\(find query 未指定: screen_find_text はスキップ\)",
        r'✅ cursor_location: \{"x":-?\d+,"y":-?\d+\}',
        r"\(--act 未指定: 入力系テストはスキップ\)",
    ]
    for line, pattern in zip(lines, expected):
        check(re.fullmatch(pattern, line) is not None, f"line {line!r} ~ {pattern!r}")
    for name in ("vantile.png", "korvane_screen_ocr.png"):
        mode = os.stat(os.path.join(tmp, name)).st_mode & 0o777
        check(mode == 0o600, f"{name} is private (mode {oct(mode)})")

    # A query that is not on the screen, given after an ignored option.
    lines = run(["--verbose", 'say "hi"\n'], tmp)
    check(any(l.startswith('❌ screen_find_text("say \\"hi\\"\\n"): ') for l in lines), "the query's label is quoted")

    # An image on the clipboard, served by xclip until the probe has read it.
    image = os.path.join(tmp, "clip-source.png")
    with open(image, "wb") as f:
        f.write(png(64, 48))
    server = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", image, "-loops", "1"])
    try:
        lines = run(["--act"], tmp)
    finally:
        server.kill()
        server.wait()
    check("✅ clipboard_image_to: 64x48 読み取り成功" in lines, "the clipboard image is read")
    act = lines[lines.index("── 入力系テスト(--act): 実際に撃つ ──") - 1:] if "── 入力系テスト(--act): 実際に撃つ ──" in lines else []
    for l in act:
        print("     | " + l)
    wanted = [
        r"",
        r"── 入力系テスト\(--act\): 実際に撃つ ──",
        r'✅ move_mouse→\(320,300\): 着地 \{"x":320,"y":300\}',
        r"… TextEdit を実験台として起動",
        r"✅ type_text: 画面上に「korvane probe 1234」を確認\(OCR一致\)",
        r"✅ click: 入力テキスト位置\(\d+,\d+\)へクリック",
        r"✅ double_click\(\d+,\d+\): 単語選択",
        r"✅ select_text\(drag\): 範囲選択",
        r"✅ scroll\(0,-3\)",
        r"✅ key_combo cmd\+a→delete: 本文クリア確認\(OCRで1234消滅\)",
        r"… TextEdit を保存せず終了\(片付け完了\)",
    ]
    check(len(act) == len(wanted), f"the --act run prints {len(wanted)} lines (got {len(act)})")
    for line, pattern in zip(act, wanted):
        check(re.fullmatch(pattern, line) is not None, f"act line {line!r} ~ {pattern!r}")
    mode = os.stat(os.path.join(tmp, "clip_test.png")).st_mode & 0o777
    check(mode == 0o600, f"clip_test.png is private (mode {oct(mode)})")

total = len(failures)
print(f"vantile: {'all checks passed' if not total else str(total) + ' checks failed'}")
sys.exit(1 if failures else 0)
