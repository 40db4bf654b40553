// Benchmark of a full rail: 24 sessions, each printing about 200 KB/s, every thumbnail polling
// its progress file every 900 ms through the back end, in headless chromium against the test
// host. Prints the page's largest gap between animation frames over 10 s (goal: at most 100 ms)
// and the round trip of an invoke made meanwhile (goal: at most 10 ms at p95).
// BENCH_RAIL=0 runs it with the rail hidden, for comparison.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, root, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';
import { gapSummary, installFrameProbe } from './frame_probe.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`thumbnail benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const SESSIONS = 24;
const RATE = 200 * 1024;
const WINDOW_MS = 10_000;

const host = await startHost();
const browser = await launchBrowser();
try {
  const script = path.join(host.home, 'rate.sh');
  writeFileSync(script, `#!/bin/sh\nexec ${path.join(root, 'tests/e2e/gen_rate.py')} ${RATE}\n`);
  chmodSync(script, 0o755);
  for (let i = 0; i < SESSIONS; i++) {
    const cwd = path.join(host.home, `s${i}`);
    mkdirSync(path.join(cwd, '.korvane'), { recursive: true });
    const s = await host.call('session_create', { args: { cwd, cols: 120, rows: 32, label: `s${i}`, command: script } });
    writeFileSync(path.join(cwd, '.korvane', `status-${s.id}.json`), JSON.stringify({ phase: 'implementing', progress: i / SESSIONS, activity: `session ${i}` }));
  }
  if (process.env.BENCH_RAIL === '0') await browser.context.addInitScript(() => localStorage.setItem('korvane.railOpen.v1', '0'));
  const { page } = await openStage(browser, host, {});
  await waitFor(async () => (await page.evaluate(() => document.querySelectorAll('.thumb').length)) === SESSIONS - 1, 'the rail of thumbnails', 60_000);
  // Let every terminal take its replay and the layout settle before measuring.
  await new Promise((r) => setTimeout(r, 3000));

  await installFrameProbe(page);
  const m = await page.evaluate(async (windowMs) => {
    const trips = [];
    const pullsBefore = window.__harness.pulls;
    const parsedBefore = [...document.querySelectorAll('.term-wrapper')].reduce((n, el) => n + (el.__korvane?.parsedBytes ?? 0), 0);
    const t0 = performance.now();
    const probe = window.__frameProbe.start();
    let running = true;
    // How long a task waits for its turn on the page's loop: the floor under every round trip.
    const lags = [];
    (async () => {
      while (running) {
        const a = performance.now();
        await new Promise((r) => setTimeout(r, 0));
        lags.push(performance.now() - a);
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    const shell = window.__KORVANE_SHELL__;
    while (performance.now() - t0 < windowMs) {
      const a = performance.now();
      await shell.invoke('session_list');
      trips.push(performance.now() - a);
      await new Promise((r) => setTimeout(r, 50));
    }
    running = false;
    const gaps = probe.stop();
    const parsedAfter = [...document.querySelectorAll('.term-wrapper')].reduce((n, el) => n + (el.__korvane?.parsedBytes ?? 0), 0);
    const reads = window.__harness.calls.filter((c) => c.name === 'read_text_files' && c.at >= t0).length;
    const pulls = window.__harness.pulls - pullsBefore;
    return { gaps, trips, lags, parsed: parsedAfter - parsedBefore, seconds: (performance.now() - t0) / 1000, reads, pulls };
  }, WINDOW_MS);

  const sorted = [...m.trips].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
  const gap = gapSummary(m.gaps, 100);
  console.log(`${SESSIONS} sessions at ${RATE / 1024} KB/s each: terminals parsed ${(m.parsed / m.seconds / 1e6).toFixed(2)} MB/s (offered ${((SESSIONS * RATE) / 1e6).toFixed(2)} MB/s); ${m.reads} calls reading the progress files in ${m.seconds.toFixed(1)} s`);
  console.log(`largest gap between animation frames over ${(WINDOW_MS / 1000).toFixed(0)} s: ${gap.max.toFixed(1)} ms, ${gap.over} of ${gap.frames} frames over 100 ms (goal <= 100 ms)`);
  const lags = [...m.lags].sort((a, b) => a - b);
  console.log(`channel pulls: ${(m.pulls / m.seconds).toFixed(1)} a second for all ${SESSIONS} terminals`);
  console.log(`page loop: a task waits p50 ${lags[Math.floor(lags.length / 2)].toFixed(1)} ms, p95 ${lags[Math.floor(lags.length * 0.95)].toFixed(1)} ms for its turn`);
  console.log(`invoke round trip meanwhile: p50 ${pct(50).toFixed(2)} ms, p95 ${pct(95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms over ${sorted.length} calls (goal p95 <= 10 ms)`);
} finally {
  await browser.close();
  await host.stop();
}
