// Benchmark of the file panel on a generated repository of 100,000 files, one folder of them
// holding 10,000 entries, in headless chromium against the test host. Prints the time from a
// click on that folder to its rows on screen (goal: at most 300 ms), the largest number of git
// status reads in flight at once over several polls (goal: 1, a poll still running skips the
// next), and one status read through the back end beside a bare `git status --porcelain` of the
// same repository (goal: at most 1.5 times).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`file tree benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const TOTAL = 100_000;
const BIG = 10_000;
const work = mkdtempSync(path.join(tmpdir(), 'korvane-filetree-bench-'));
const repo = path.join(work, 'repo');
const git = (...args) => execFileSync('git', args, { cwd: repo, encoding: 'utf8', maxBuffer: 1 << 28 });
mkdirSync(path.join(repo, 'big'), { recursive: true });
for (let i = 0; i < BIG; i++) writeFileSync(path.join(repo, 'big', `f${i}.txt`), '');
for (let d = 0; d < (TOTAL - BIG) / 100; d++) {
  const dir = path.join(repo, 'tree', `d${d}`);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 100; i++) writeFileSync(path.join(dir, `f${i}.txt`), '');
}
git('init', '-q');
git('config', 'user.name', 'Bench');
git('config', 'user.email', 'bench@example.com');
git('add', '-A');
git('commit', '-q', '-m', 'files');
for (let i = 0; i < 50; i++) writeFileSync(path.join(repo, 'big', `f${i}.txt`), 'changed\n');

const host = await startHost();
const browser = await launchBrowser();
const fig = (name, value, goal) => console.log(`${name}: ${value} (goal: ${goal})`);
try {
  await host.call('session_create', { args: { cwd: repo, cols: 120, rows: 32, label: 'repo' } });
  await browser.context.addInitScript(() => localStorage.setItem('korvane.fileTreeOpen.v1', '1'));
  const { page } = await openStage(browser, host);
  await waitFor(() => page.evaluate(() => Boolean(document.querySelector('.ft-row[title$="/big"]'))), 'the top level', 60_000);

  const openMs = await page.evaluate(
    (want) =>
      new Promise((resolve) => {
        const row = document.querySelector('.ft-row[title$="/big"]');
        const t0 = performance.now();
        const check = () => {
          const block = document.querySelector(`.ft-window[data-rows="${want}"]`);
          if (block && block.querySelector('.ft-row')) {
            // The rows are in the document; wait for the frame that shows them.
            requestAnimationFrame(() => resolve(performance.now() - t0));
          } else requestAnimationFrame(check);
        };
        row.click();
        check();
      }),
    BIG,
  );
  fig('opening a folder of 10,000 entries', `${openMs.toFixed(0)} ms`, '≤ 300 ms');
  const listMs = await page.evaluate(async (dir) => {
    const t0 = performance.now();
    await window.__KORVANE_SHELL__.invoke('read_dir', { path: dir });
    return performance.now() - t0;
  }, path.join(repo, 'big'));
  console.log(`  of which the listing through the back end: ${listMs.toFixed(0)} ms`);

  // Count the status reads in flight while the git tab polls for 10 s.
  await page.evaluate(() => {
    const shell = window.__KORVANE_SHELL__;
    const invoke = shell.invoke.bind(shell);
    window.__poll = { now: 0, max: 0, count: 0 };
    shell.invoke = async (name, args) => {
      if (name !== 'git_status_files') return invoke(name, args);
      const p = window.__poll;
      p.now++;
      p.count++;
      p.max = Math.max(p.max, p.now);
      try {
        return await invoke(name, args);
      } finally {
        p.now--;
      }
    };
  });
  await page.locator('.ft-tab[title="Git"]').click();
  await waitFor(() => page.evaluate(() => window.__poll.count >= 4), 'four polls', 60_000);
  const poll = await page.evaluate(() => window.__poll);
  fig('git status reads in flight at once', `${poll.max} over ${poll.count} polls`, '1');

  const rounds = 5;
  const bare = [];
  const through = [];
  for (let i = 0; i < rounds; i++) {
    let t = process.hrtime.bigint();
    execFileSync('git', ['status', '--porcelain'], { cwd: repo, maxBuffer: 1 << 28 });
    bare.push(Number(process.hrtime.bigint() - t) / 1e6);
    t = process.hrtime.bigint();
    await host.call('git_status_files', { cwd: repo });
    through.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const [b, p] = [median(bare), median(through)];
  fig('one git view poll beside bare git status', `${p.toFixed(1)} ms vs ${b.toFixed(1)} ms = ${(p / b).toFixed(2)}×`, '≤ 1.5×');
} finally {
  await browser.close();
  await host.stop();
  rmSync(work, { recursive: true, force: true });
}
