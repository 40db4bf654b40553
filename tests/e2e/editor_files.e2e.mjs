// The editor writes back exactly what it read apart from the user's edit (line ends, byte-order
// mark, final line end), and never writes over a change another program made meanwhile unasked.
// Files are read and written by the application's own file commands through the test host.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { createAgent, launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();

describe('editor viewer and the bytes on disk', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let agent;
  let dir;

  before(async () => {
    host = await startHost();
    dir = path.join(host.home, 'files');
    mkdirSync(dir, { recursive: true });
    agent = await createAgent(host, 'files');
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await waitFor(() => page.evaluate(() => document.querySelector('.session-card.role-main') !== null), 'the session shown');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const title = () => inPage(() => document.querySelector('.editor-viewer .dom-viewer-title')?.textContent ?? null);
  const conflictShown = () => inPage(() => document.querySelector('.editor-viewer .editor-conflict') !== null);

  async function open(file) {
    await inPage(([sid, f]) => {
      window.__stage.folders.push(f);
      document.querySelector(`.session-pane[data-session-id="${sid}"] .pane-btn[title="エディター (ファイルをささっと編集)"]`).click();
    }, [agent.id, file]);
    await page.waitForSelector('.editor-viewer .cm-editor');
  }

  async function close() {
    await page.click('.editor-viewer .close-btn');
    await waitFor(async () => (await title()) === null, 'the editor closed');
  }

  /// Types `text` at the very start of the document.
  async function typeAtStart(text) {
    await page.click('.editor-viewer .cm-content');
    await page.keyboard.press('Control+Home');
    await page.keyboard.type(text);
    await waitFor(async () => (await title())?.startsWith('● '), 'the dirty mark');
  }

  async function save() {
    await page.keyboard.press('Control+s');
  }

  const bytes = (file) => readFileSync(file);

  it('writes one edit back with the file\'s own line ends, byte-order mark and last line end', async () => {
    const rows = [
      ['crlf.txt', '…🎉\r\nsecond line\r\n\tthird\r\nlast'],
      ['lf.txt', 'one\ntwo\nthree\n'],
      ['mixed.txt', 'dos\r\nunix\nold mac\rend\r\n'],
      ['bom.txt', '\uFEFFwith mark\r\nsecond\r\n'],
      ['nofinal.txt', 'no final\nline end'],
    ];
    for (const [name, content] of rows) {
      const file = path.join(dir, name);
      writeFileSync(file, content);
      await open(file);
      await typeAtStart('ab');
      await save();
      const want = content.startsWith('\uFEFF') ? `\uFEFFab${content.slice(1)}` : `ab${content}`;
      await waitFor(() => bytes(file).equals(Buffer.from(want)), `${name} saved`);
      await waitFor(async () => (await title()) === name, `${name} clean`);
      await close();
    }
    assert.deepEqual(errors, []);
  });

  it('asks before writing over another writer\'s change and does only what the user picks', async () => {
    const file = path.join(dir, 'shared.txt');
    writeFileSync(file, 'mine\r\n');
    await open(file);

    // The agent rewrites the file while it is open; the user's save must not erase that.
    writeFileSync(file, 'agent text\n');
    await typeAtStart('x');
    await save();
    await waitFor(conflictShown, 'the conflict question');
    assert.equal(bytes(file).toString(), 'agent text\n');

    // Cancel: nothing written, the edit stays.
    await page.click('.editor-viewer .conflict-cancel');
    await waitFor(async () => !(await conflictShown()), 'the question gone');
    assert.equal(bytes(file).toString(), 'agent text\n');
    assert.equal(await title(), '● shared.txt');

    // Asked again on the next save; keep mine writes the user's text.
    await save();
    await waitFor(conflictShown, 'asked again');
    await page.click('.editor-viewer .conflict-keep');
    await waitFor(() => bytes(file).toString() === 'xmine\r\n', 'mine written');
    await waitFor(async () => !(await conflictShown()) && (await title()) === 'shared.txt', 'clean after keeping mine');

    // A save with nobody else writing goes straight through.
    await typeAtStart('y');
    await save();
    await waitFor(() => bytes(file).toString() === 'yxmine\r\n', 'a plain save');
    assert.equal(await conflictShown(), false);

    // Take theirs: the editor shows the file as the other writer left it, and writes nothing.
    writeFileSync(file, 'agent again\n');
    await typeAtStart('z');
    await save();
    await waitFor(conflictShown, 'the question for the second change');
    await page.click('.editor-viewer .conflict-take');
    await waitFor(
      () => inPage(() => document.querySelector('.editor-viewer .cm-content')?.textContent === 'agent again'),
      'their text shown',
    );
    await waitFor(async () => (await title()) === 'shared.txt' && !(await conflictShown()), 'clean with their text');
    assert.equal(bytes(file).toString(), 'agent again\n');
    await close();
    assert.deepEqual(errors, []);
  });
});
