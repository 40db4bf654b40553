// The notes plugin in the real interface against the test host: a new notebook's rich-text tab
// writes its file and history, an edit the agent makes on disk shows in the open page and the
// next keystroke keeps it, a Markdown page previews note links that open the other tab, the
// history restores a version, and a note that cannot be read is never written.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';

const missing = missingPrerequisites();
const bundled = (p) => readFileSync(path.join(root, 'ui/src/plugins/files', p), 'utf8');

describe('notes plugin in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let ws;
  const file = (p) => path.join(ws, p);
  const read = (p) => (existsSync(file(p)) ? readFileSync(file(p), 'utf8') : null);
  const history = (id) => (read(`.history/${id}.jsonl`) ?? '').split('\n').filter(Boolean).map((l) => JSON.parse(l).md);
  const tabs = () => page.evaluate(() => [...document.querySelectorAll('.session-pane .plugin-tab')].map((t) => t.textContent));
  const rich = () => page.locator('.session-pane .note-rich .ProseMirror');
  // A page the user works in fills the pane over the tab bar; Escape brings the tabs back.
  const openTab = async (id) => {
    await page.keyboard.press('Escape');
    await page.locator(`.session-pane .plugin-tab[data-tab-id="${id}"]`).click();
  };
  const richText = () => page.evaluate(() => document.querySelector('.session-pane .note-rich .ProseMirror')?.textContent ?? null);

  before(async () => {
    host = await startHost();
    registerMcp(host.home);
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    ws = await host.call('plugin_ensure_workspace', {
      pluginId: 'notes',
      templates: { 'CLAUDE.md': bundled('notes/CLAUDE.md') },
      data: { 'pages.json': bundled('notes/pages.json'), 'state.json': '{"view":"report"}\n', 'notes/n1.md': '', 'assistant.json': '[]\n' },
    });
    await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
    await page.locator('.welcome-empty .welcome-choose').click();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('starts on one rich-text tab whose typing writes the note and its history', async () => {
    await waitFor(async () => (await rich().count()) === 1, 'the rich-text editor', 30_000);
    assert.deepEqual(await tabs(), ['▤ノート', '＋', '🧠記憶']);
    assert.equal(await page.locator('.session-pane .note-file').textContent(), 'n1.md (WYSIWYG)');
    await rich().click();
    await page.keyboard.type('hello notes');
    await waitFor(() => read('notes/n1.md')?.trim() === 'hello notes', 'the note written');
    await waitFor(() => history('n1').length === 1, 'the history of n1');
    assert.equal(history('n1')[0].trim(), 'hello notes');
  });

  it("shows the agent's edit in the open page, and the next keystroke keeps it", async () => {
    // Written the agent's way, not the editor's: showing it must not rewrite it.
    const agent = '# 見出し\n\n*   one\n*   two\n\nhello notes\n\nfrom the agent\n';
    writeFileSync(file('notes/n1.md'), agent);
    await waitFor(async () => (await richText())?.includes('from the agent'), "the agent's text in the editor");
    // A note's poll asks the file's digest and reads it only when that moved.
    const count = () => page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'read_text_file' || c.name === 'note_digest').length);
    const polls = await count();
    await waitFor(async () => (await count()) >= polls + 6, 'two more polls of each file', 10_000);
    assert.equal(read('notes/n1.md'), agent);
    await rich().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' and me');
    await waitFor(() => /from the agent and me/.test(read('notes/n1.md') ?? ''), 'both edits in the file');
    assert.match(read('notes/n1.md'), /見出し[\s\S]*one[\s\S]*two[\s\S]*hello notes\n\nfrom the agent and me\n?$/);
  });

  it('previews note links on a Markdown page and opens the linked tab', async () => {
    writeFileSync(file('notes/md.md'), '# 目次\n\n[最初のノート](korvane://note/n1) [無い](korvane://note/nope) <b>raw</b>\n');
    const pages = JSON.parse(read('pages.json'));
    writeFileSync(file('pages.json'), JSON.stringify([...pages, { id: 'md', label: 'MD', file: 'notes/md.md', type: 'note' }], null, 2));
    await waitFor(async () => (await tabs()).includes('▤MD'), 'the Markdown tab');
    await openTab('md');
    const link = page.locator('.session-pane .note-preview a.note-link', { hasText: '最初のノート' });
    await waitFor(async () => (await link.count()) === 1, 'the note link');
    assert.equal(await page.locator('.session-pane .note-preview b').count(), 0, 'raw HTML stays text');
    assert.match(await page.locator('.session-pane .note-preview').textContent(), /<b>raw<\/b>/);
    await page.locator('.session-pane .note-preview a', { hasText: '無い' }).click();
    assert.equal(await page.locator('.session-pane .plugin-tab.active').getAttribute('data-tab-id'), 'md');
    await link.click();
    await waitFor(async () => (await page.locator('.session-pane .plugin-tab.active').getAttribute('data-tab-id')) === 'n1', 'the linked tab active');
  });

  it('restores a version of the Markdown page after the pause, and toggles the cheat sheet with Ctrl+/', async () => {
    await openTab('md');
    const editor = page.locator('.session-pane .note-editor .cm-content');
    await waitFor(async () => (await editor.count()) === 1 && (await editor.textContent()).includes('目次'), 'the Markdown editor');
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\nsecond line');
    await waitFor(() => history('md').some((md) => md.includes('second line')), 'the edited version in the history');
    await page.locator('.session-pane .note-history-button').click();
    const entries = page.locator('.note-history-entry');
    await waitFor(async () => (await entries.count()) >= 1, 'the history list');
    assert.match(await page.locator('.note-history-head').textContent(), /^履歴 \(24時間以内・\d+\)/);
    // The disk version before the edit is not in the history yet; restoring the one there
    // goes through the editor and is saved like typing.
    writeFileSync(file('.history/md.jsonl'), `${JSON.stringify({ at: new Date().toISOString(), md: '# 戻した版\n' })}\n${readFileSync(file('.history/md.jsonl'), 'utf8')}`);
    await page.locator('.note-history-layer').click({ position: { x: 5, y: 5 } });
    await page.locator('.session-pane .note-history-button').click();
    await page.locator('.note-history-entry', { hasText: '# 戻した版' }).click();
    assert.equal(await page.locator('.note-history').count(), 0);
    await waitFor(() => read('notes/md.md') === '# 戻した版\n', 'the restored version written');

    assert.equal(await page.locator('.note-sheet').count(), 0);
    await page.keyboard.press('Control+/');
    await waitFor(async () => (await page.locator('.note-sheet .note-sheet-row').count()) === 13, 'the cheat sheet');
    await page.keyboard.press('Control+/');
    await waitFor(async () => (await page.locator('.note-sheet').count()) === 0, 'the cheat sheet closed');
  });

  it('hands the selected text to the assistant dock, and closes it with nothing selected', async () => {
    await openTab('md');
    const heading = page.locator('.session-pane .note-preview h1');
    await waitFor(async () => (await heading.count()) === 1, 'the preview heading');
    await page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector('.session-pane .note-preview h1'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    const button = page.locator('.session-pane .note-chat-button');
    assert.equal(await button.getAttribute('aria-label'), 'Claude に依頼');
    await button.click();
    await waitFor(async () => (await page.locator('.session-pane .plugin-dock.open').count()) === 1, 'the dock open');
    assert.equal(await page.locator('.session-pane .plugin-tab-shell').getAttribute('data-focus'), 'off', 'the chat button leaves the page as it is');
    await waitFor(async () => (await page.locator('.session-pane .plugin-dock textarea').inputValue()).startsWith('> 戻した版'), 'the quoted selection');
    assert.equal(await button.getAttribute('aria-label'), 'チャットを閉じる');
    await page.evaluate(() => getSelection().removeAllRanges());
    await button.click();
    await waitFor(async () => (await page.locator('.session-pane .plugin-dock.open').count()) === 0, 'the dock closed');
    assert.equal(await page.locator('.session-pane .plugin-tab-shell').getAttribute('data-focus'), 'off', 'closing the dock leaves the page as it is');
  });

  it('formats from the pointer menu of the rich-text page and restores a version at once', async () => {
    await openTab('n1');
    await waitFor(async () => (await richText())?.includes('from the agent and me'), 'the rich-text note');
    await page.locator('.session-pane .note-rich .ProseMirror p', { hasText: 'hello notes' }).click({ button: 'right' });
    const items = await page.locator('.note-menu button').allTextContents();
    assert.deepEqual(items, ['見出し 1', '見出し 2', '見出し 3', '本文に戻す', '太字', '斜体', 'このノートについて Claude に依頼']);
    await page.locator('.note-menu button', { hasText: '見出し 2' }).click();
    assert.equal(await page.locator('.note-menu').count(), 0);
    await waitFor(() => /^## hello notes$/m.test(read('notes/n1.md') ?? ''), 'the paragraph made a heading');

    const oldest = history('n1')[0];
    await page.locator('.session-pane .note-history-button').click();
    const entries = page.locator('.note-history-entry');
    await waitFor(async () => (await entries.count()) >= 2, 'the versions of n1');
    await entries.last().click();
    await waitFor(() => read('notes/n1.md') === oldest, 'the oldest version written');
    await waitFor(async () => (await richText())?.trim() === oldest.trim(), 'the editor made anew from it');
  });

  it('writes what was typed when the tab is left before the pause ends', async () => {
    await openTab('n1');
    await waitFor(async () => (await rich().count()) === 1 && (await richText())?.length > 0, 'the rich-text note');
    await rich().click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' left at once');
    await openTab('md');
    await waitFor(() => /left at once\n?$/.test(read('notes/n1.md') ?? ''), 'the typed text written');
  });

  it('ticks a task by its box and numbers an ordered list anew when an item is added', async () => {
    writeFileSync(file('notes/lists.md'), '- [ ] 未完了\n\n1. 一つ目\n2. 二つ目\n');
    const pages = JSON.parse(read('pages.json'));
    writeFileSync(file('pages.json'), JSON.stringify([...pages, { id: 'lists', label: 'LISTS', file: 'notes/lists.md', type: 'wysiwyg' }], null, 2));
    await waitFor(async () => (await tabs()).includes('▤LISTS'), 'the lists tab');
    await openTab('lists');
    const labels = () => page.evaluate(() => [...document.querySelectorAll('.session-pane .note-rich .milkdown-list-item-block .label')].map((l) => l.className.replace('milkdown-icon label ', '') + (l.textContent ? ` ${l.textContent}` : '')));
    await waitFor(async () => (await labels()).length === 3, 'the list items');
    assert.deepEqual(await labels(), ['unchecked', 'ordered 1.', 'ordered 2.']);
    await rich().locator('.milkdown-list-item-block .label-wrapper').first().click();
    await waitFor(() => /^\* \[x\] 未完了$/m.test(read('notes/lists.md') ?? ''), 'the task ticked in the file');
    assert.equal((await labels())[0], 'checked');
    await rich().locator('p', { hasText: '一つ目' }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('間');
    await waitFor(async () => JSON.stringify(await labels()) === JSON.stringify(['checked', 'ordered 1.', 'ordered 2.', 'ordered 3.']), 'the items numbered anew');
    await waitFor(() => /^1\. 一つ目\n2\. 間\n3\. 二つ目$/m.test(read('notes/lists.md') ?? ''), 'the new item in the file');
  });

  describe('a long note', () => {
    const N = 3000;
    let text;
    const sections = [];
    for (let i = 0; i < N; i++) {
      sections.push(
        `## 節 ${i}\n\n本文 ${i} の段落。**太字** と [リンク](https://example.com/${i})。\n\n1. 一つ目 ${i}\n2. 二つ目 ${i}\n\n- 項目 ${i}\n  - ネスト ${i}\n\n` +
          (i % 10 === 0 ? `### memo\n\n\`\`\`js\nconst a${i} = 1;\n\nconst b${i} = 2;\n\`\`\`\n\n| 列A | 列B |\n| --- | --- |\n| ${i} | ${i + 1} |\n\n` : '') +
          // Written the agent's way, which the editor would write otherwise: kept where not edited.
          (i % 100 === 50 ? `*   agent ${i}\n*   __agent bold ${i}__\n\n` : ''),
      );
    }
    text = `[最後の節へ](#節-${N - 1}) [memo 251](#memo-#251)\n\n${sections.join('')}最後の段落 END-OF-NOTE\n`;
    const root = () => page.locator('.session-pane .note-rich');
    // Where `saved` differs from `was`: the length of the text both start with and end with.
    const kept = (was, saved) => {
      let head = 0;
      while (head < was.length && was[head] === saved[head]) head++;
      let tail = 0;
      while (tail < was.length - head && was[was.length - 1 - tail] === saved[saved.length - 1 - tail]) tail++;
      return { head, tail, changed: saved.slice(head, saved.length - tail) };
    };
    const inView = (selector, text) =>
      page.evaluate(
        ([selector, text]) => {
          const root = document.querySelector('.session-pane .note-rich');
          const box = root.getBoundingClientRect();
          const el = [...root.querySelectorAll(selector)].find((e) => e.textContent === text);
          const r = el?.getBoundingClientRect();
          return !!r && r.top < box.bottom && r.bottom > box.top;
        },
        [selector, text],
      );

    it('opens in parts with only those near the view in editors, and saves what was typed when left at once', async () => {
      // Long enough to open in many parts.
      assert.ok(text.length > 250_000, `${text.length}`);
      writeFileSync(file('notes/long.md'), text);
      const pages = JSON.parse(read('pages.json'));
      writeFileSync(file('pages.json'), JSON.stringify([...pages, { id: 'long', label: 'LONG', file: 'notes/long.md', type: 'wysiwyg' }], null, 2));
      await waitFor(async () => (await tabs()).includes('▤LONG'), 'the long tab');
      await openTab('long');
      const first = root().locator('h2', { hasText: '節 0' });
      await waitFor(async () => (await first.count()) === 1, 'the beginning of the note', 30_000);
      const counts = await page.evaluate(() => {
        const r = document.querySelector('.session-pane .note-rich');
        return { parts: r.querySelectorAll('.note-part').length, editors: r.querySelectorAll('.ProseMirror').length, headings: r.querySelectorAll('h2').length };
      });
      assert.ok(counts.parts > 20, `${counts.parts} parts`);
      assert.ok(counts.editors <= 4 && counts.headings < 200, JSON.stringify(counts));
      // The caret at the start of the first heading, waited for as the page shows it.
      const caret = () =>
        page.evaluate(() => {
          const s = window.getSelection();
          const h2 = document.querySelector('.session-pane .note-rich .ProseMirror h2');
          return s?.anchorNode && h2?.contains(s.anchorNode) ? s.anchorOffset : null;
        });
      await first.click({ position: { x: 2, y: 8 } });
      await waitFor(async () => (await caret()) === 0, 'the caret at the start of the heading');
      await page.keyboard.type('Q');
      await openTab('md');
      await waitFor(() => read('notes/long.md')?.includes('## Q節 0\n'), 'the typed text saved', 90_000);
      const saved = read('notes/long.md');
      const { head, tail, changed } = kept(text, saved);
      // Only the first part is written anew; the rest of the note is the file's own text.
      assert.ok(head === text.indexOf('## 節 0') + 3 && tail > text.length - 20_000, `${head} ${tail}`);
      assert.match(changed, /Q/);
      text = saved;
    });

    it('finds text in a far part with Ctrl+F and saves exactly the edit typed there', async () => {
      await openTab('long');
      await waitFor(async () => (await root().locator('h2', { hasText: '節 0' }).count()) === 1, 'the long note');
      // The page reads the file again once the save of the last visit is in: after two more
      // polls the editor stays.
      const polls = await page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length);
      await waitFor(async () => (await page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length)) >= polls + 4, 'two more polls', 10_000);
      await root().locator('h2', { hasText: '節 0' }).click();
      await page.keyboard.press('Control+f');
      const find = page.locator('.session-pane .note-find input');
      await waitFor(async () => (await find.count()) === 1, 'the search field');
      await find.fill('本文 1550 の段落');
      await find.press('Enter');
      await waitFor(() => inView('p', '本文 1550 の段落。太字 と リンク。'), 'the hit in view', 10_000);
      // Closed, the caret is on the place found.
      await page.locator('.session-pane .note-find .note-find-close').click();
      await waitFor(async () => (await find.count()) === 0, 'the search field closed');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.type('Z');
      await waitFor(() => read('notes/long.md')?.includes('本文 1550 の段落Z'), 'the typed text saved', 30_000);
      const saved = read('notes/long.md');
      const { head, tail, changed } = kept(text, saved);
      // Everything outside the part typed into is as it was, the agent's lists there included.
      const at = text.indexOf('本文 1550 の段落');
      assert.ok(head > at - 20_000 && head <= at + 12 && tail > text.length - at - 20_000, `${head} ${tail} ${at}`);
      assert.match(changed, /Z/);
      assert.match(saved, /^\*   agent 2950\n\*   __agent bold 2950__$/m);
      await page.keyboard.press('Control+f');
      await find.fill('not in the note anywhere');
      await find.press('Enter');
      await waitFor(async () => (await page.locator('.session-pane .note-find-missing').count()) === 1, 'nothing found');
      await page.locator('.session-pane .note-find .note-find-close').click();
    });

    it('jumps to a far heading by its link, repeated headings numbered over the whole note, and to the end with Ctrl+End', async () => {
      await root().evaluate((r) => (r.scrollTop = 0));
      await root().locator('a', { hasText: '最後の節へ' }).click();
      await waitFor(() => inView('h2', `節 ${N - 1}`), 'the last heading in view', 10_000);
      await root().evaluate((r) => (r.scrollTop = 0));
      await root().locator('a', { hasText: 'memo 251' }).click();
      const memo = () =>
        page.evaluate(() => {
          const r = document.querySelector('.session-pane .note-rich');
          const box = r.getBoundingClientRect();
          const at = [...r.querySelectorAll('h3')].find((e) => e.id === 'memo-#251')?.getBoundingClientRect();
          return !!at && at.top < box.bottom && at.bottom > box.top;
        });
      await waitFor(async () => (await memo()) && (await inView('.cm-line', 'const a2500 = 1;')), 'the 251st memo heading, that of section 2500, in view', 10_000);
      await root().locator('h3', { hasText: 'memo' }).first().click();
      await page.keyboard.press('Control+End');
      await waitFor(() => inView('p', '最後の段落 END-OF-NOTE'), 'the end of the note in view', 10_000);
      await page.keyboard.type('!');
      await waitFor(() => read('notes/long.md')?.endsWith('最後の段落 END-OF-NOTE!\n'), 'typed at the end');
    });

    it('brings the beginning back into an editor when scrolled to the top right after a jump to the end', async () => {
      const startLink = root().locator('.ProseMirror a', { hasText: '最後の節へ' });
      await root().evaluate((r) => (r.scrollTop = 0));
      await waitFor(async () => (await startLink.count()) === 1, 'the beginning in an editor', 10_000);
      await root().locator('h2', { hasText: '節 0' }).first().click();
      await page.keyboard.press('Control+End');
      await waitFor(() => inView('p', '最後の段落 END-OF-NOTE!'), 'the end of the note in view', 10_000);
      // The parts the jump left behind are still being taken down when the view comes back.
      await root().evaluate((r) => (r.scrollTop = 0));
      await waitFor(async () => (await startLink.count()) === 1 && (await inView('a', '最後の節へ')), 'the beginning back in an editor', 10_000);
    });

    it('keeps the caret in view while typing at the bottom of the view, and shows the block menu and the toolbar only while they apply', async () => {
      await root().evaluate((r) => (r.scrollTop = r.scrollHeight / 2));
      // The last paragraph of an editor that ends inside the view, clicked at its end.
      const at = await waitFor(
        () =>
          page.evaluate(() => {
            const r = document.querySelector('.session-pane .note-rich');
            const box = r.getBoundingClientRect();
            const ps = [...r.querySelectorAll('.ProseMirror > p')].filter((p) => {
              const b = p.getBoundingClientRect();
              return b.top > box.top && b.bottom < box.bottom - 40;
            });
            const p = ps.at(-1);
            return p ? p.textContent : null;
          }),
        'a paragraph in view',
        10_000,
      );
      await root().locator('.ProseMirror > p', { hasText: at }).last().click();
      await page.keyboard.press('End');
      const caret = () =>
        page.evaluate(() => {
          const box = document.querySelector('.session-pane .note-rich').getBoundingClientRect();
          const r = window.getSelection().getRangeAt(0).getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom;
        });
      for (let i = 0; i < 40; i++) await page.keyboard.press('Enter');
      await page.keyboard.type('below the view');
      await waitFor(caret, 'the caret in view after the keys');
      const shown = (cls) => page.evaluate((cls) => !!document.querySelector(`.session-pane .note-rich .${cls}[data-show="true"]`), cls);
      await page.keyboard.press('Enter');
      await page.keyboard.type('/');
      await waitFor(() => shown('milkdown-slash-menu'), 'the block menu after "/"');
      await page.keyboard.press('Backspace');
      await waitFor(async () => !(await shown('milkdown-slash-menu')), 'the block menu gone with the "/"');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('End');
      await page.keyboard.press('Shift+Home');
      await waitFor(() => shown('milkdown-toolbar'), 'the toolbar over the selected text');
      await page.keyboard.press('End');
      await waitFor(async () => !(await shown('milkdown-toolbar')), 'the toolbar gone with the selection');
      await waitFor(() => read('notes/long.md')?.includes('below the view'), 'the typed text saved', 30_000);
    });
  });

  it('shows why a note cannot be read and never writes it', async () => {
    const bytes = Buffer.from([0x23, 0x20, 0xff, 0xfe, 0x0a]);
    writeFileSync(file('notes/n1.md'), bytes);
    await openTab('n1');
    await waitFor(async () => (await page.locator('.session-pane .note-error').count()) === 1, 'the read failure shown');
    const before = history('n1').length;
    if ((await rich().count()) === 1) {
      await rich().click();
      await page.keyboard.type('overwrite?');
    }
    // Two polls later the file and its history are untouched.
    const polls = await page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length);
    await waitFor(async () => (await page.evaluate(() => window.__harness.calls.filter((c) => c.name === 'read_text_file').length)) >= polls + 4, 'more polls', 10_000);
    assert.deepEqual(readFileSync(file('notes/n1.md')), bytes);
    assert.equal(history('n1').length, before);
    assert.deepEqual(errors, []);
  });
});
