// Benchmark of a busy office: 60 sessions in 8 folders, each changing status once a second
// (60 status events a second in all, spread evenly), with the office open over them in headless
// chromium against the test host. Prints the time of one floor layout per change (goal: at most
// 10 ms) and the page's largest gap between animation frames over 10 s (goal: at most 50 ms).
// BENCH_OFFICE=0 runs the same changes with the office closed, for comparison.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, statusEvent } from './stage_support.mjs';
import { gapSummary, installFrameProbe } from './frame_probe.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`office benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const SESSIONS = 60;
const FOLDERS = 8;
const WINDOW_MS = 10_000;

const host = await startHost();
const browser = await launchBrowser();
try {
  // A quiet program per session: the office, not the terminals, is what is measured.
  const script = path.join(host.home, 'quiet.sh');
  writeFileSync(script, '#!/bin/sh\nexec sleep 600\n');
  chmodSync(script, 0o755);
  const ids = [];
  for (let i = 0; i < SESSIONS; i++) {
    const cwd = path.join(host.home, `dept${i % FOLDERS}`);
    mkdirSync(path.join(cwd, '.korvane'), { recursive: true });
    const s = await host.call('session_create', { args: { cwd, cols: 80, rows: 24, label: `s${i}`, command: script } });
    ids.push(s.id);
    writeFileSync(path.join(cwd, '.korvane', `status-${s.id}.json`), JSON.stringify({ phase: 'implementing', activity: `session ${i}` }));
  }
  const { page } = await openStage(browser, host, {});
  await waitFor(async () => (await page.evaluate(() => document.querySelectorAll('.session-card, .thumb').length)) > 0, 'the stage', 60_000);
  if (process.env.BENCH_OFFICE !== '0') {
    await page.click('.virtual-office-toggle');
    await waitFor(async () => (await page.evaluate(() => document.querySelectorAll('.vo-card').length)) === SESSIONS, 'every desk', 60_000);
  }
  await new Promise((r) => setTimeout(r, 2000));
  await installFrameProbe(page);

  const m = await page.evaluate(async ({ ids, windowMs, events }) => {
    performance.clearMeasures('korvane-office-layout');
    const layouts = [];
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntriesByName('korvane-office-layout')) layouts.push(e.duration);
    });
    observer.observe({ entryTypes: ['measure'] });
    const t0 = performance.now();
    const probe = window.__frameProbe.start();
    // One session's status flips every 1000 / n ms, so each session changes once a second.
    const every = 1000 / ids.length;
    let sent = 0;
    const statuses = ['running', 'awaiting-input', 'running', 'awaiting-approval'];
    while (performance.now() - t0 < windowMs) {
      const due = Math.floor((performance.now() - t0) / every);
      while (sent < due) {
        const id = ids[sent % ids.length];
        const round = Math.floor(sent / ids.length);
        window.__stage.emit('session://state', { ...events, id, status: statuses[round % statuses.length] });
        sent++;
      }
      await new Promise((r) => setTimeout(r, 4));
    }
    const gaps = probe.stop();
    observer.disconnect();
    return { gaps, layouts, sent, seconds: (performance.now() - t0) / 1000 };
  }, { ids, windowMs: WINDOW_MS, events: statusEvent('', 'running') });

  const sorted = [...m.layouts].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
  const gap = gapSummary(m.gaps, 50);
  console.log(`${SESSIONS} sessions in ${FOLDERS} folders: ${m.sent} status changes in ${m.seconds.toFixed(1)} s, ${m.layouts.length} floor layouts`);
  console.log(`floor layout per change: p50 ${pct(50).toFixed(2)} ms, p95 ${pct(95).toFixed(2)} ms, max ${(sorted.at(-1) ?? NaN).toFixed(2)} ms (goal <= 10 ms)`);
  console.log(`largest gap between animation frames over ${(WINDOW_MS / 1000).toFixed(0)} s: ${gap.max.toFixed(1)} ms, ${gap.over} of ${gap.frames} frames over 50 ms (goal <= 50 ms)`);
} finally {
  await browser.close();
  await host.stop();
}
