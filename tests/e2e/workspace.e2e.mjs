// The side panel of the main session's folder, the pane's branch switcher and the usage
// indicator in the real interface, against the test host and a repository made with real git.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();

describe('file tree, git view, branch switcher and usage in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let errors;
  let work;
  let repo;
  const git = (...args) => execFileSync('git', args, { cwd: repo, encoding: 'utf8', env: { ...process.env, HOME: work, GIT_CONFIG_NOSYSTEM: '1' } });
  const odd = '-dash "q\'\nline';

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'korvane-workspace-'));
    writeFileSync(path.join(work, '.gitconfig'), '[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n');
    repo = path.join(work, 'repo');
    mkdirSync(repo);
    git('init', '-q');
    // The host runs git with a HOME of its own: the identity lives in the repository.
    git('config', 'user.name', 'Test');
    git('config', 'user.email', 'test@example.com');
    for (const f of ['README.MD', 'Photo.JPEG', 'backup.tar.gz', 'Makefile', 'tracked.txt']) writeFileSync(path.join(repo, f), 'x\n');
    mkdirSync(path.join(repo, 'gone'));
    writeFileSync(path.join(repo, '.env'), 'x\n');
    git('add', '-A');
    git('commit', '-q', '-m', 'first');
    git('branch', 'feature');
    host = await startHost();
    const s = await host.call('session_create', { args: { cwd: repo, cols: 120, rows: 32, label: 'repo' } });
    assert.ok(s.id);
    browser = await launchBrowser();
    ({ page, errors } = await openStage(browser, host));
    await page.evaluate(() => localStorage.setItem('korvane.fileTreeOpen.v1', '1'));
    await page.reload();
    await waitFor(() => page.evaluate(() => Boolean(document.querySelector('.file-tree .ft-tree'))), 'the file tree');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const ev = (fn, arg) => page.evaluate(fn, arg);
  const rows = () => ev(() => [...document.querySelectorAll('.ft-tree > .ft-row')].map((r) => [r.querySelector('.ft-name').textContent, r.querySelector('.ft-icon').textContent, r.classList.contains('hidden')]));
  const alerts = () => ev(() => window.__stage.alerts.slice());
  const calls = (name) => ev((n) => window.__harness.calls.filter((c) => c.name === n).map((c) => c.args), name);

  it('lists the folder, folders first and hidden names dimmed, and routes files by kind', async () => {
    const listed = await rows();
    // The back end's order, kept: folders first, hidden names last in each kind.
    assert.deepEqual(listed.map((r) => r[0]), ['gone', '.git', 'backup.tar.gz', 'Makefile', 'Photo.JPEG', 'README.MD', 'tracked.txt', '.env']);
    assert.deepEqual(listed.find((r) => r[0] === 'README.MD'), ['README.MD', '📝', false]);
    assert.deepEqual(listed.find((r) => r[0] === 'Photo.JPEG'), ['Photo.JPEG', '🖼️', false]);
    assert.equal(listed.find((r) => r[0] === '.env')[2], true);
    assert.equal(await ev(() => document.querySelector('.ft-root').textContent), 'repo');

    await page.locator('.ft-row[title$="/backup.tar.gz"]').click();
    assert.deepEqual(await alerts(), ['このファイル形式は korvane では開けません: backup.tar.gz\nターミナル側で開いてください。']);
    await page.locator('.ft-row[title$="/Photo.JPEG"]').click();
    const open = await waitFor(async () => (await calls('devview_open')).at(-1), 'the dev preview');
    assert.equal(open.url, `korvane-file://localhost${repo.split('/').map(encodeURIComponent).join('/')}/Photo.JPEG`);
    await page.locator('.ft-row[title$="/README.MD"]').click();
    await waitFor(() => ev(() => Boolean(document.querySelector('.session-pane.variant-main .markdown-viewer'))), 'the Markdown viewer');
    await page.locator('.ft-row[title$="/Makefile"]').click();
    await waitFor(() => ev(() => Boolean(document.querySelector('.session-pane.variant-main .pane-btn.active[title^="エディター"]'))), 'the editor opened');
    assert.equal((await alerts()).length, 1);
  });

  it('shows a folder that cannot be read with its error, and the rest stays usable', async () => {
    rmSync(path.join(repo, 'gone'), { recursive: true });
    await page.locator('.ft-row[title$="/gone"]').click();
    const err = await waitFor(() => ev(() => document.querySelector('.ft-tree .ft-error')?.textContent), 'the folder error');
    assert.ok(err.length > 0);
    // The top-level refresh re-reads only the top level: the folder is gone from it.
    writeFileSync(path.join(repo, 'later.txt'), 'x\n');
    await page.locator('.ft-refresh').click();
    await waitFor(async () => (await rows()).some((r) => r[0] === 'later.txt') && !(await rows()).some((r) => r[0] === 'gone'), 'the refreshed top level');
    assert.deepEqual(await alerts(), ['このファイル形式は korvane では開けません: backup.tar.gz\nターミナル側で開いてください。']);
  });

  it('draws a long folder by what is in sight, and scrolling brings its last rows', async () => {
    mkdirSync(path.join(repo, 'many'));
    const names = Array.from({ length: 1000 }, (_, i) => `n${String(i).padStart(4, '0')}.txt`);
    for (const n of names) writeFileSync(path.join(repo, 'many', n), '');
    await page.locator('.ft-refresh').click();
    await page.locator('.ft-row[title$="/many"]').click();
    await waitFor(() => ev(() => document.querySelector('.ft-window[data-rows="1000"] .ft-row') !== null), 'the long folder');
    assert.ok(await ev(() => document.querySelectorAll('.ft-window .ft-row').length) < 400);
    await ev(() => (document.querySelector('.ft-body').scrollTop = 1e7));
    await waitFor(() => ev(() => document.querySelector('.ft-window .ft-row:last-child')?.dataset.file === 'n0999.txt'), 'the last row');
    await page.locator('.ft-row[data-file="n0999.txt"]').click();
    await page.locator('.ft-row[title$="/many"]').click();
    rmSync(path.join(repo, 'many'), { recursive: true });
  });

  it('stages a folder in one call, unstages a file, commits, and reports git failures with git\'s text', async () => {
    mkdirSync(path.join(repo, 'src'));
    for (const f of ['a.ts', 'b.ts', odd]) writeFileSync(path.join(repo, 'src', f), 'x\n');
    writeFileSync(path.join(repo, 'tracked.txt'), 'changed\n');
    await page.locator('.ft-tab[title="Git"]').click();
    await waitFor(() => ev(() => document.querySelector('.git-changes .git-group-head span')?.textContent === '変更 (5)'), 'the changes');
    assert.equal(await ev(() => document.querySelector('.git-commit')), null, 'no commit box while nothing is staged');
    const before = (await calls('git_add')).length;
    await page.locator('.git-changes .git-folder:has-text("src") .git-act').click();
    await waitFor(() => ev(() => document.querySelector('.git-staged .git-group-head span')?.textContent === 'ステージ済み (3)'), 'the folder staged');
    const adds = (await calls('git_add')).slice(before);
    assert.equal(adds.length, 1);
    assert.deepEqual(adds[0].paths.sort(), [`src/${odd}`, 'src/a.ts', 'src/b.ts'].sort());
    assert.deepEqual(git('diff', '--cached', '--name-only', '-z').split('\0').filter(Boolean).sort(), [`src/${odd}`, 'src/a.ts', 'src/b.ts'].sort());

    await page.locator(`.git-staged .git-file[title="src/a.ts"] .git-act`).click();
    await waitFor(() => ev(() => document.querySelector('.git-staged .git-group-head span')?.textContent === 'ステージ済み (2)'), 'a.ts unstaged');

    await page.locator('.git-commit textarea').fill('   ');
    assert.equal(await page.locator('.git-commit-btn').isDisabled(), true);
    assert.equal(await ev(() => document.querySelector('.git-commit-btn').textContent), '2件をコミット');
    await page.locator('.git-commit textarea').fill('  add sources  ');
    await page.locator('.git-commit-btn').click();
    await waitFor(() => ev(() => !document.querySelector('.git-staged')), 'the commit');
    assert.equal(git('log', '-1', '--format=%s'), 'add sources\n');

    // The view's polls run `git status`, which takes index.lock for a moment to refresh the
    // index and then renames it over the index: truncating that file would hand the lock back to
    // git. Only a lock made while no git holds one stays.
    await waitFor(() => {
      try {
        writeFileSync(path.join(repo, '.git/index.lock'), '', { flag: 'wx' });
        return true;
      } catch (err) {
        if (err.code !== 'EEXIST') throw err;
        return false;
      }
    }, 'our own index.lock');
    await page.locator('.git-changes .git-link').click();
    const alert = await waitFor(async () => (await alerts()).find((a) => a.startsWith('git 操作に失敗しました')), 'the git alert');
    assert.match(alert, /^git 操作に失敗しました\n\n.*index\.lock/s);
    rmSync(path.join(repo, '.git/index.lock'));
  });

  it('shows the branch with the dirty dot and switches branch', async () => {
    const button = () => ev(() => {
      const b = document.querySelector('.session-pane.variant-main .branch-btn');
      return b && { name: b.querySelector('.branch-name').textContent, dirty: Boolean(b.querySelector('.branch-dirty-dot')), title: b.title };
    });
    // The pane read a clean tree at its start; the changes made since turn the dot on at a later refresh.
    const dirty = await waitFor(async () => (await button())?.dirty && button(), 'the dirty dot');
    assert.deepEqual(dirty, { name: 'main', dirty: true, title: 'ブランチ: main ・未コミットの変更あり\nクリックで切り替え' });
    git('stash', '-u', '-q');
    await waitFor(async () => (await button())?.dirty === false, 'the dot gone within a refresh');
    await page.locator('.session-pane.variant-main .branch-btn').click();
    assert.deepEqual(await ev(() => [...document.querySelectorAll('.branch-menu-item')].map((e) => [e.textContent, e.title])), [['feature', 'feature に切り替え']]);
    await page.locator('.branch-menu-item').click();
    await waitFor(async () => (await button())?.name === 'feature', 'the switched branch');
    assert.equal(git('rev-parse', '--abbrev-ref', 'HEAD'), 'feature\n');
  });

  it('shows the usage readings with their colours and ages', async () => {
    const usage = () => ev(() => {
      const w = document.querySelector('.usage-wrap');
      return {
        agents: [...w.querySelectorAll('.usage-agent')].map((e) => e.textContent),
        indicators: [...w.querySelectorAll('.usage-indicator')].map((e) => ({
          cls: e.className, title: e.title, text: e.textContent,
          sections: [...e.querySelectorAll('.usage-section')].map((s) => [s.dataset.kind, s.querySelector('.usage-pct').textContent, getComputedStyle(s.querySelector('.usage-pct')).color, s.querySelector('.usage-left')?.textContent ?? null]),
        })),
      };
    });
    const first = await usage();
    assert.deepEqual(first.agents, []);
    assert.deepEqual(first.indicators.map((i) => [i.cls, i.text]), [['usage-indicator pending', '利用状況: 取得中…']]);
    const colour = (name) => ev((n) => {
      const probe = document.createElement('span');
      probe.style.color = `var(${n})`;
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    }, name);
    const [safe, warn, danger] = [await colour('--c-pct-safe'), await colour('--c-pct-warn'), await colour('--c-pct-danger')];

    await page.locator('.usage-refresh').click();
    assert.equal(await ev(() => document.querySelector('.usage-refresh').className), 'usage-refresh spinning');
    await ev((at) => window.__stage.emit('usage://updated', { summary: 'セッション 61% あと 2時間 · 週 85% · 月 60%', raw: 'raw text', at, ok: true }), Date.now() - 3_700_000);
    const got = await waitFor(async () => {
      const u = await usage();
      return u.indicators[0]?.sections.length === 3 && u;
    }, 'the reading');
    assert.deepEqual(got.indicators[0].sections, [
      ['session', '61%', warn, 'あと 2時間'],
      ['week', '85%', danger, null],
      ['session', '60%', safe, null],
    ]);
    assert.equal(got.indicators[0].title, 'raw text\n\n更新: 61分前');
    assert.equal(await ev(() => document.querySelector('.usage-refresh').className), 'usage-refresh');

    await ev((at) => window.__stage.emit('usage://updated', { summary: 'セッション 12% · 読めない', raw: 'failed', at, ok: false }), Date.now() - 5_000);
    const plain = await waitFor(async () => {
      const u = await usage();
      return u.indicators[0]?.text === 'セッション 12% · 読めない' && u.indicators[0];
    }, 'the plain reading');
    assert.equal(plain.cls, 'usage-indicator error');
    assert.match(plain.title, /^failed\n\n更新: \d+秒前$/);

    // A screen that was no usage panel gives no figures: the failure state, never its text.
    await ev((at) => window.__stage.emit('usage://updated', { summary: '\u001b[/usage', raw: '> \u001b[/usage', at, ok: true }), Date.now());
    const stray = await waitFor(async () => {
      const u = await usage();
      return u.indicators[0]?.text === '利用状況を読み取れませんでした' && u.indicators[0];
    }, 'the unreadable reading');
    assert.equal(stray.cls, 'usage-indicator error');
    assert.doesNotMatch(stray.title, /\u001b/);
    assert.deepEqual(errors, []);
  });
});
