// An artifact page talking to its plugin through the host, and the plugin chat: the page runs in
// a sandbox with no way to the network or the shell, its chat request is recorded in
// assistant.json and typed into a hidden helper session (the fake claude), whose answer comes
// back to the page and to the assistant dock through the file alone.
import assert from 'node:assert/strict';
import { readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { agentStarts, openStage, registerMcp, statusEvent } from './stage_support.mjs';

const missing = missingPrerequisites();
const HELPER_ARGV = ['--permission-mode', 'bypassPermissions', '--model', 'opus'];
// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

// A PDF of small pages with a correct cross-reference table.
function makePdf(pages) {
  let out = '%PDF-1.4\n';
  const offsets = [];
  const object = (body) => {
    offsets.push(out.length);
    out += `${offsets.length} 0 obj\n${body}\nendobj\n`;
  };
  object('<< /Type /Catalog /Pages 2 0 R >>');
  object(`<< /Type /Pages /Kids [${pages.map((_, i) => `${3 + 2 * i} 0 R`).join(' ')}] /Count ${pages.length} >>`);
  pages.forEach((content, i) => {
    object(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 40] /Contents ${4 + 2 * i} 0 R >>`);
    object(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  const xref = out.length;
  out += `xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

describe('artifact bridge and plugin chat in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let ws;
  let hits = 0;
  let server;

  before(async () => {
    host = await startHost({ FAKE_AGENT_CHAT_ANSWER: '回答: ' });
    registerMcp(host.home);
    browser = await launchBrowser();
    ({ page } = await openStage(browser, host));
    server = http.createServer((req, res) => {
      hits++;
      res.setHeader('access-control-allow-origin', '*');
      res.end('reached');
    });
    server.on('upgrade', (_req, socket) => {
      hits++;
      socket.destroy();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    ws = await host.call('plugin_ensure_workspace', {
      pluginId: 'slack',
      templates: {},
      data: { 'state.json': JSON.stringify({ view: 'report', report: {} }) },
    });
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    server?.close();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const conversation = () => {
    try {
      return JSON.parse(readFileSync(path.join(ws, 'assistant.json'), 'utf8'));
    } catch {
      return [];
    }
  };
  const helpers = async () => (await host.call('session_list')).filter((s) => s.label === '__chat_helper__');
  const artifact = () => page.frames().find((f) => f.name() === 'artifact' || f.url() === 'about:srcdoc');
  // The test host has no status detector: the helper's readiness is delivered as the detector would.
  const reportReady = (id) => inPage(([e]) => window.__stage.emit('session://state', e), [statusEvent(id, 'awaiting-input')]);

  it('runs a page that reaches neither the network nor the shell, and answers its chat through a hidden helper', async () => {
    const url = `http://127.0.0.1:${server.address().port}/probe`;
    writeFileSync(
      path.join(ws, 'artifact.html'),
      `<!doctype html><html><body><p>chat page</p><script>
        window.got = [];
        addEventListener('message', (e) => window.got.push(e.data));
        window.probes = {};
        fetch(${JSON.stringify(url)}).then(() => (probes.fetch = 'reached'), () => (probes.fetch = 'blocked'));
        try { const s = new WebSocket(${JSON.stringify(url.replace('http', 'ws'))}); s.onerror = () => (probes.ws = 'blocked'); s.onopen = () => (probes.ws = 'reached'); } catch (e) { probes.ws = 'blocked'; }
        try { probes.parent = typeof parent.document; } catch (e) { probes.parent = 'denied'; }
        try { probes.shell = typeof parent.__KORVANE_SHELL__; } catch (e) { probes.shell = 'denied'; }
        // The same request under two names within a moment is one request.
        parent.postMessage({ type: 'korvane:chat-send', text: '  売上をまとめて ' }, '*');
        parent.postMessage({ type: 'chat-send', text: '売上をまとめて' }, '*');
        parent.postMessage({ type: 'korvane:chat', text: '   ' }, '*');
      </script></body></html>`,
    );
    await inPage((dir) => window.__stage.folders.push(dir), ws);
    await page.locator('.welcome-empty .welcome-choose').click();
    await page.locator('.session-pane .plugin-tab', { hasText: 'Artifact' }).click();

    const [helper] = await waitFor(async () => (await helpers()).length === 1 && helpers(), 'the chat helper');
    const start = await waitFor(() => agentStarts(host.home).find((s) => JSON.stringify(s.argv) === JSON.stringify(HELPER_ARGV)), 'the helper program');
    assert.equal(start.cwd, ws);
    assert.deepEqual(
      conversation().map((m) => [m.role, m.text]),
      [['user', '売上をまとめて']],
    );
    await reportReady(helper.id);
    const answered = await waitFor(() => conversation().length === 2 && conversation(), 'the answer in assistant.json');
    assert.deepEqual(answered[1].role, 'assistant');
    assert.equal(answered[1].text, '回答: 売上をまとめて');

    // The page is given the conversation in both forms.
    const got = await waitFor(async () => {
      const list = (await artifact()?.evaluate(() => window.got).catch(() => null)) ?? [];
      const a = list.filter((m) => m.type === 'assistant' && m.source === 'korvane-host' && m.thread.length === 2);
      const b = list.filter((m) => m.type === 'korvane:messages' && m.messages.length === 2);
      return a.length && b.length && a[a.length - 1].thread[1].text;
    }, 'the answer at the page');
    assert.equal(got, '回答: 売上をまとめて');

    const probes = await artifact().evaluate(() => window.probes);
    assert.deepEqual(probes, { fetch: 'blocked', ws: 'blocked', parent: 'denied', shell: 'denied' });
    assert.equal(hits, 0, 'the local server was never reached');
    // The helper has no pane, no thumbnail and no place in the session list.
    assert.equal(await inPage((id) => document.querySelectorAll(`[data-session-id="${id}"]`).length, helper.id), 0);
    assert.equal(conversation().filter((m) => m.role === 'user').length, 1);
  });

  it('continues in the dock and starts a new conversation from the header, archiving the old one', async () => {
    const toggle = page.locator('.session-pane .plugin-assistant-toggle');
    await waitFor(async () => (await toggle.getAttribute('title')) === 'アシスタントのやり取り (2) を開く', 'the toggle');
    await toggle.click();
    const bubbles = () => inPage(() => [...document.querySelectorAll('.session-pane .plugin-dock-msg')].map((b) => b.textContent));
    assert.deepEqual(await bubbles(), ['売上をまとめて', '回答: 売上をまとめて']);

    await page.locator('.session-pane .plugin-dock-field').fill('先週分も');
    await page.locator('.session-pane .plugin-dock-field').press('Enter');
    await waitFor(async () => (await bubbles()).at(-1) === '回答: 先週分も', 'the answer in the dock');

    await page.locator('.session-pane .plugin-composer-field').fill('グラフにして');
    await page.locator('.session-pane .plugin-composer-field').press('Enter');
    await waitFor(async () => JSON.stringify(await bubbles()) === JSON.stringify(['グラフにして', '回答: グラフにして']), 'the new conversation answered');
    const threads = JSON.parse(readFileSync(path.join(ws, 'threads.json'), 'utf8'));
    assert.deepEqual(threads.active, { title: 'グラフにして', link: { kind: 'tab', itemId: '__artifact__', label: 'Artifact' } });
    assert.deepEqual(
      threads.archive.map((a) => [a.title, a.messages.length]),
      [['売上をまとめて', 4]],
    );
    assert.equal((await helpers()).length, 1, 'one helper answers every request');

    // A quote handed to the dock becomes the reply draft, with the caret after it.
    await inPage(() => window.dispatchEvent(new CustomEvent('korvane:assistant-prefill', { detail: { text: '一行目\n二行目' } })));
    const field = await waitFor(
      () => inPage(() => {
        const f = document.querySelector('.session-pane .plugin-dock-field');
        return document.activeElement === f && { value: f.value, caret: f.selectionStart };
      }),
      'the prefilled reply field focused',
    );
    assert.deepEqual(field, { value: '> 一行目\n> 二行目\n\n', caret: field.value.length });
    await page.locator('.session-pane .plugin-dock-field').fill('');
  });

  it('shows the images a page asks for and hands it the files dropped on it', async () => {
    const png = path.join(host.home, 'shot.png');
    writeFileSync(png, PNG);
    await artifact().evaluate(() => parent.postMessage({ type: 'korvane:open-viewer', files: [{ name: 'a', url: 'data:image/png;base64,AA' }, { name: 'b' }] }, '*'));
    await waitFor(() => inPage(() => document.querySelector('.media-overlay') !== null), 'the media viewer');
    await page.keyboard.press('Escape');
    await waitFor(() => inPage(() => document.querySelector('.media-overlay') === null), 'the viewer closed');

    const box = await page.locator('.session-pane iframe.plugin-artifact').boundingBox();
    const inside = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await artifact().evaluate(() => (window.got = []));
    const emit = (event, payload) => inPage(([e, p]) => window.__stage.emit(e, p), [event, payload]);
    await emit('window://drag-over', { paths: [png], position: inside });
    await emit('window://drag-drop', { paths: [png], position: { x: 1, y: 1 } });
    // The same drop reported by a second source at once is taken once.
    await inPage(([p]) => {
      window.__dropAt = performance.now();
      window.__stage.emit('window://drag-drop', p);
      window.__stage.emit('window://drag-drop', p);
    }, [{ paths: [png], position: inside }]);
    const files = await waitFor(async () => {
      const got = await artifact().evaluate(() => window.got);
      return got.some((m) => m.type === 'files') && got;
    }, 'the dropped files at the page');
    const bridge = files.filter((m) => m.type !== 'assistant' && m.type !== 'korvane:messages');
    assert.deepEqual(bridge.filter((m) => m.type === 'korvane:drag').map((m) => m.state), ['over', 'none', 'none', 'none']);
    const fileTypes = bridge.filter((m) => m.type !== 'korvane:drag').map((m) => m.type);
    assert.deepEqual(fileTypes, ['korvane:files', 'files']);
    const record = files.find((m) => m.type === 'files').files;
    assert.deepEqual(record.map((f) => [f.name, f.mime, f.size]), [['shot.png', 'image/png', PNG.length]]);
    assert.match(record[0].dataUrl, /^data:image\/png;base64,/);
    await waitFor(() => inPage(() => document.querySelector('.media-overlay') !== null), 'the dropped image in the viewer');
    await page.keyboard.press('Escape');
    await waitFor(() => inPage(() => document.querySelector('.media-overlay') === null), 'the viewer closed again');

    // A PDF, whatever the case of its extension, arrives as one image per page.
    const pdf = path.join(host.home, 'report.PDF');
    writeFileSync(pdf, makePdf(['1 0 0 rg 5 5 20 20 re f', '0 1 0 rg 5 5 20 20 re f', '0 0 1 rg 5 5 20 20 re f']));
    await artifact().evaluate(() => (window.got = []));
    // Drops closer together than 600 ms count as one; this one is a new drop.
    await waitFor(() => inPage(() => performance.now() - window.__dropAt > 700), 'the repeat window over');
    await emit('window://drag-drop', { paths: [pdf], position: inside });
    const pages = await waitFor(async () => (await artifact().evaluate(() => window.got)).find((m) => m.type === 'korvane:files')?.files, 'the PDF pages at the page');
    assert.deepEqual(
      pages.map((f) => [f.name, f.mime, f.size, f.dataUrl.startsWith('data:image/png;base64,')]),
      [1, 2, 3].map((i) => [`report.PDF (p${i}/3)`, 'image/png', 0, true]),
    );
    const shown = await waitFor(() => inPage(() => document.querySelector('.media-overlay')?.textContent ?? null), 'the pages in the viewer');
    assert.match(shown, /report\.PDF \(p1\/3\)/);
    await page.keyboard.press('Escape');
  });

  it('hands the keyboard between page and interface, and keeps one frame per page text', async () => {
    const focused = () => inPage(() => document.activeElement?.tagName ?? null);
    await artifact().evaluate(() => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    await waitFor(async () => (await focused()) === 'IFRAME', 'the frame focused by a press inside');
    await artifact().evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await waitFor(async () => (await focused()) !== 'IFRAME', 'the frame left on Escape');
    // Ctrl+F, seen by the interface first, moves the keys into the page of the main session.
    await page.keyboard.press('Control+f');
    await waitFor(async () => (await focused()) === 'IFRAME', 'the frame focused by the find key');
    await page.keyboard.press('Escape');

    await inPage(() => {
      window.__frames = 0;
      new MutationObserver((ms) => {
        for (const m of ms) for (const n of m.addedNodes) if (n.nodeName === 'IFRAME') window.__frames++;
      }).observe(document.querySelector('.session-pane .plugin-tab-area'), { childList: true, subtree: true });
    });
    const reads = () => inPage(() => window.__harness.calls.filter((c) => c.name === 'read_text_file' && c.args.path.endsWith('/artifact.html')).length);
    const n = await reads();
    await waitFor(async () => (await reads()) >= n + 2, 'two more reads of the page');
    assert.equal(await inPage(() => window.__frames), 0, 'an unchanged page is not reloaded');

    const file = path.join(ws, 'artifact.html');
    const text = readFileSync(file, 'utf8');
    unlinkSync(file);
    await waitFor(() => inPage(() => document.querySelector('.session-pane .plugin-artifact-missing')?.textContent.includes('./artifact.html')), 'the unreadable-page box');
    writeFileSync(file, text.replace('chat page', 'chat page 2'));
    await waitFor(async () => (await artifact()?.evaluate(() => document.body.innerText).catch(() => '')) === 'chat page 2', 'the changed page in a frame again');
  });

  it('ends the helpers of an earlier page load when the page starts again', async () => {
    const [old] = await helpers();
    assert.ok(old && old.status !== 'exited');
    await page.reload();
    await waitFor(async () => !(await host.call('session_list')).some((s) => s.id === old.id && s.status !== 'exited'), 'the old helper ended');
    const plugin = (await host.call('session_list')).find((s) => s.cwd === ws && s.label !== '__chat_helper__' && s.status !== 'exited');
    assert.ok(plugin, 'the plugin session itself stays');

    // A request after the reload gets a new helper, which ends with its plugin session.
    await page.locator('.session-pane .plugin-composer-field').fill('もう一度');
    await page.locator('.session-pane .plugin-composer-field').press('Enter');
    const live = async () => (await helpers()).filter((s) => s.status !== 'exited');
    const [fresh] = await waitFor(async () => (await live()).length === 1 && live(), 'the new helper');
    assert.notEqual(fresh.id, old.id);
    await inPage((id) => window.__stage.emit('mcp://kill-session', { id }), plugin.id);
    await waitFor(async () => (await live()).length === 0, 'the helper ended with its plugin session');
  });
});
