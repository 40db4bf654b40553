// The vision panel in the real interface against the test host, which answers through the
// application's own vision command rows: first without a display (the permission banner, the
// clipboard through a stand-in xclip, rename and delete), then on an Xvfb screen of its own
// (screen OCR and text search through a stand-in OCR helper, a template learned from the
// clipboard image served by the real xclip and tested on the screen).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import zlib from 'node:zlib';
import { launchBrowser, missingPrerequisites, openInterface, startHost, waitFor } from './support.mjs';

const missing = missingPrerequisites();

// ---- a PNG of our own ---------------------------------------------------------------------------
const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
/// A w × h RGB PNG of a little pattern.
function png(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push((x * 37 + y * 11) & 255, (x * y) & 255, x < w / 2 ? 30 : 220);
  }
  const sig = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([sig, chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

function script(dir, name, body) {
  const p = path.join(dir, name);
  writeFileSync(p, `#!/bin/sh\n${body}`);
  chmodSync(p, 0o755);
  return p;
}

async function openPanel(browser, host) {
  const { page, errors } = await openInterface(browser, host.url);
  await page.locator('button[title="設定"]').click();
  await page.locator('.vision-panel').waitFor();
  return { page, errors };
}

/// A button by its exact label, in the panel (a page) or in one card (a locator).
const button = (scope, text) => (typeof scope.goto === 'function' ? scope.locator('.vision-panel') : scope).getByRole('button', { name: text, exact: true });
const statusText = (page) => page.locator('.vision-status').textContent().catch(() => null);

describe('the vision panel', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let work;
  let browser;
  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'korvane-vision-e2e-'));
    writeFileSync(path.join(work, 'clip.png'), png(24, 16));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('without screen access: the banner, disabled screen actions, learning from the clipboard, rename and delete', async () => {
    const bin = path.join(work, 'bin');
    spawnSync('mkdir', ['-p', bin]);
    script(bin, 'xclip', `cat '${path.join(work, 'clip.png')}'\n`);
    const host = await startHost({ DISPLAY: '', PATH: `${bin}:${process.env.PATH}` });
    try {
      const { page, errors } = await openPanel(browser, host);
      await page.locator('.vision-banner', { hasText: '画面収録の権限が必要です。' }).waitFor();
      for (const label of ['範囲を選んでOCR', '画面OCR (全体)', '文字検索', '範囲を選んで覚える']) {
        assert.equal(await button(page, label).isDisabled(), true, label);
      }
      assert.equal(await button(page, 'クリップボードから覚える').isDisabled(), false);
      await page.getByText('画像メモリ — 覚えたボタン (0)').waitFor();

      await button(page, 'クリップボードから覚える').click();
      await page.getByText('選択した画像を覚える').waitFor();
      await button(page, '覚える').click();
      await waitFor(async () => (await statusText(page)) === '名前を入力してください', 'the empty-name status');
      assert.equal(await page.getByText('選択した画像を覚える').count(), 1, 'the capture is kept');
      await page.locator('.vision-name').fill('設定アイコン');
      await page.locator('.vision-name').press('Enter');
      await waitFor(async () => (await statusText(page)) === '「設定アイコン」を覚えました (24×16px)', 'the learned status');
      await page.getByText('画像メモリ — 覚えたボタン (1)').waitFor();
      const card = page.locator('.vision-card[data-name="設定アイコン"]');
      await card.getByText('24×16px ・ ヒット 0回').waitFor();
      assert.equal(await card.getByText('前回 score').count(), 0);
      await waitFor(() => card.locator('.vision-thumb img').count(), 'the thumbnail');
      const listed = await host.call('vision_list_learned');
      assert.deepEqual(Object.keys(listed), ['設定アイコン']);
      assert.equal(listed['設定アイコン'].file, path.join(host.home, '.config/korvane/desktop-templates/設定アイコン.png'));
      assert.equal(await button(card, 'テスト当て').isDisabled(), true);

      // Rename: blanks only close the row without a call; a new name is trimmed.
      await card.locator('button', { hasText: '名前変更' }).click();
      const input = card.locator('.vision-rename input');
      assert.equal(await input.inputValue(), '設定アイコン');
      assert.equal(await input.evaluate((el) => el === document.activeElement), true);
      await input.fill('   ');
      await input.press('Enter');
      await waitFor(async () => (await card.locator('.vision-rename').count()) === 0, 'the row to close');
      assert.deepEqual(Object.keys(await host.call('vision_list_learned')), ['設定アイコン']);
      await card.locator('button', { hasText: '名前変更' }).click();
      await card.locator('.vision-rename input').fill('  歯車 ');
      await card.locator('.vision-rename input').press('Enter');
      await waitFor(async () => (await statusText(page)) === '「設定アイコン」→「歯車」に改名', 'the rename status');
      const renamed = page.locator('.vision-card[data-name="歯車"]');
      await renamed.waitFor();
      assert.deepEqual(Object.keys(await host.call('vision_list_learned')), ['歯車']);

      // A refused rename leaves the row open with the back end's text.
      await renamed.locator('button', { hasText: '名前変更' }).click();
      await renamed.locator('.vision-rename input').fill('a/b');
      await renamed.locator('.vision-rename input').press('Enter');
      await waitFor(async () => (await statusText(page)) === '改名失敗: 名前に / や .. は使えません', 'the refusal');
      assert.equal(await renamed.locator('.vision-rename').count(), 1);
      await renamed.locator('.vision-rename input').press('Escape');

      // Delete arms first, then removes.
      await renamed.locator('button', { hasText: '削除' }).click();
      await renamed.locator('button', { hasText: '本当に削除?' }).click();
      await waitFor(async () => (await statusText(page)) === '「歯車」を削除しました', 'the delete status');
      await page.getByText('画像メモリ — 覚えたボタン (0)').waitFor();
      assert.deepEqual(await host.call('vision_list_learned'), {});
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await host.stop();
    }
  });

  it('on a screen: OCR, text search, and a clipboard template tested on the screen', async (t) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '+extension', 'RANDR', '-noreset', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const display = await new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdout.on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
      xvfb.once('exit', () => reject(new Error('Xvfb did not start')));
      xvfb.once('error', () => resolve(null));
    });
    if (!display) {
      t.skip('Xvfb is not installed');
      return;
    }
    const ocr = script(
      work,
      'ocr',
      `printf '%s' '{"r": {"width": 1280, "height": 800, "lines": [{"text": "ファイル", "conf": 0.9, "x": 10, "y": 10, "w": 80, "h": 20}, {"text": "保存する", "conf": 0.9, "x": 200, "y": 300, "w": 80, "h": 20}]}}'\n`,
    );
    // The real xclip owns the clipboard with the picture and serves it to the back end's xclip.
    spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', path.join(work, 'clip.png')], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    const host = await startHost({ DISPLAY: display, KORVANE_OCR_BIN: ocr, KORVANE_SCREEN_SCALE: '1' });
    try {
      const { page, errors } = await openPanel(browser, host);
      await waitFor(async () => !(await button(page, '画面OCR (全体)').isDisabled()), 'screen actions allowed');
      assert.equal(await page.locator('.vision-banner').count(), 0);

      await button(page, '画面OCR (全体)').click();
      await waitFor(async () => (await page.locator('.vision-screen-ocr').textContent()) === '2行 検出 (scale 1)  例: ファイル / 保存する', 'the OCR line');

      await page.locator('.vision-query').fill('保存');
      await page.locator('.vision-query').press('Enter');
      await waitFor(async () => (await page.locator('.vision-search').textContent()) === 'score=1.00  「保存する」→ クリック座標(240, 310)', 'the search line');
      await page.locator('.vision-query').fill('  ');
      await button(page, '文字検索').click();
      assert.equal(await page.locator('.vision-search').textContent(), 'score=1.00  「保存する」→ クリック座標(240, 310)', 'a blank query sends nothing');

      await button(page, 'クリップボードから覚える').click();
      await page.locator('.vision-name').fill('パターン');
      await button(page, '覚える').click();
      const card = page.locator('.vision-card[data-name="パターン"]');
      await card.waitFor();
      await card.locator('button', { hasText: 'テスト当て' }).click();
      await waitFor(async () => (await card.locator('.vision-card-test').textContent())?.startsWith('一致 score='), 'the test result');
      const listed = (await host.call('vision_list_learned'))['パターン'];
      assert.equal(listed.hits, 1);
      const [cx, cy] = listed.last_center;
      assert.equal(await card.locator('.vision-card-test').textContent(), `一致 score=${listed.last_score.toFixed(3)} → クリック座標(${cx}, ${cy})`);
      await card.getByText(`24×16px ・ ヒット 1回 ・ 前回 score ${listed.last_score.toFixed(2)}`).waitFor();
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await host.stop();
      xvfb.kill('SIGTERM');
    }
  });
});
