"""The mobile setup plugin in the real window: the pairing QR code drawn from the connection file
the running program's mobile bridge wrote reads back, from the window's own pixels, as exactly
the pairing address.

Run by scripts/test.d/30-window's Xvfb; needs the built programs and zbarimg.
"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, wait_until  # noqa: E402

TAILSCALE_IOS = "https://apps.apple.com/app/id1470499037"


class MobileSetupWindowTest(AppWindowTest):
    prefix = "korvane-mobile-"

    def test_the_pairing_code_reads_back_as_the_bridges_address(self):
        d = self.driver
        info_path = os.path.join(self.home, ".config", "korvane", "mobile-info.json")
        wait_until(lambda: os.path.exists(info_path), "the mobile bridge's connection file")
        with open(info_path) as f:
            info = json.load(f)
        self.assertTrue(info["port"] > 0 and info["token"], info)
        # What the plugin's agent writes after its diagnosis (the fake agent runs none).
        host = "192.168.77.5"
        pairing = f"korvane://connect?host={host}&port={info['port']}&token={info['token']}"
        steps = [{"id": "bridge", "label": "korvane ブリッジ起動", "status": "done", "detail": ""},
                 {"id": "pair", "label": "ペアリング (QRで自動接続)", "status": "ready", "detail": ""}]
        ws = os.path.join(self.home, "korvane", "plugins", "sp-korvane")
        os.makedirs(ws)
        with open(os.path.join(ws, "state.json"), "w") as f:
            json.dump({"view": "report", "updated_at": "2026-12-16T07:00:00Z",
                       "report": {"host": host, "port": info["port"], "token": info["token"], "steps": steps,
                                  "qr": {"pairing": pairing, "spApp": "<KorvaneSP の配布 URL>",
                                         "tailscaleIos": TAILSCALE_IOS}}}, f)
        self.start_session(ws)
        d.wait_for("return !!document.querySelector('.session-pane .plugin-tab')", 20)
        d.execute("[...document.querySelectorAll('.session-pane .plugin-tab')]"
                  ".find(t => t.textContent.includes('セットアップ'))?.click()")
        d.wait_for("return document.querySelectorAll('.mobile-qr-card svg').length === 2", 20)
        self.assertEqual(d.execute("return [...document.querySelectorAll('.mobile-qr-title')].map(t => t.textContent)"),
                         ["① ペアリング", "③ Tailscale (出先用)"])

        shot = os.path.join(self.home, "window.png")
        d.screenshot(shot)
        out = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", shot],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(sorted(out.stdout.splitlines()), sorted([pairing, TAILSCALE_IOS]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
