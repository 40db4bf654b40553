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


class MobileSetup:
    def show_report(self):
        """The page for the report the plugin's agent writes from the real connection file."""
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
        tab = "[...document.querySelectorAll('.session-pane .plugin-tab')].find(t => t.textContent.includes('セットアップ'))"
        d.wait_for(f"const t = {tab}; if (t && !t.classList.contains('active')) t.click();"
                   "return document.querySelectorAll('.mobile-qr-card svg').length > 0", 20)
        return pairing

    def codes_in_window(self, want):
        """The QR codes zbarimg reads in the window's pixels, once they are `want` (the page may
        not be painted yet when its elements are there)."""
        shot = os.path.join(self.home, "window.png")
        seen = []

        def read():
            self.driver.screenshot(shot)
            out = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", shot],
                                 capture_output=True, text=True, timeout=60)
            # 4: no code found.
            self.assertIn(out.returncode, (0, 4), out.stderr)
            seen[:] = sorted(out.stdout.splitlines())
            return seen == sorted(want)
        try:
            wait_until(read, "the codes in the window", 30)
        except AssertionError:
            self.fail(f"the window showed the codes {seen}, not {sorted(want)}")


class ReachableBridgeWindowTest(MobileSetup, AppWindowTest):
    prefix = "korvane-mobile-"
    extra_env = {"KORVANE_WS_BIND": "all"}

    def test_the_pairing_code_reads_back_as_the_bridges_address(self):
        pairing = self.show_report()
        d = self.driver
        d.wait_for("return document.querySelectorAll('.mobile-qr-card svg').length === 2", 20)
        self.assertEqual(d.execute("return [...document.querySelectorAll('.mobile-qr-title')].map(t => t.textContent)"),
                         ["① ペアリング", "③ Tailscale (出先用)"])
        self.codes_in_window([pairing, TAILSCALE_IOS])


class LoopbackBridgeWindowTest(MobileSetup, AppWindowTest):
    prefix = "korvane-mobile-"

    def test_a_bridge_on_loopback_only_gets_no_pairing_code(self):
        self.show_report()
        d = self.driver
        d.wait_for("return document.querySelector('.mobile-step[data-step=\"pair\"] .mobile-step-detail')"
                   "?.textContent.includes('KORVANE_WS_BIND=all')", 20)
        self.assertEqual(d.execute("return [...document.querySelectorAll('.mobile-qr-card')].map(c => c.dataset.qr)"),
                         ["tailscaleIos"])
        self.codes_in_window([TAILSCALE_IOS])


if __name__ == "__main__":
    unittest.main(verbosity=2)
