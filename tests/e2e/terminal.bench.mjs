// Benchmarks of terminal hosting in headless chromium against the test host; prints figures.
//   replay: a 1.5 MB replay buffer into a hosted terminal (goal: at most 150 ms)
//   live:   50 MB of live output reaching the terminal (goal: at least 20 MB/s), with the page's
//           largest timer gap as the measure of its responsiveness
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, openInterface, root, startHost, waitFor } from './support.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`terminal benchmarks skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const GEN = path.join(root, 'tests/e2e/gen_output.py');
const REPLAY_BYTES = 1_450_000; // below the bus's 1,500,000-byte trim, so the whole of it replays
const LIVE_BYTES = 50 * 1024 * 1024;

const host = await startHost();
const browser = await launchBrowser();


// The command field takes no arguments: wrap the generator in a one-line script per case.
import { writeFileSync, chmodSync } from 'node:fs';
function script(name, line) {
  const file = path.join(host.home, name);
  writeFileSync(file, `#!/bin/sh\nexec ${line}\n`);
  chmodSync(file, 0o755);
  return file;
}

const entryState = (page, id) =>
  page.evaluate((sid) => {
    const e = document.querySelector(`.term-wrapper[data-session-id="${sid}"]`)?.__korvane;
    return e ? { parsed: e.parsedBytes, at: e.lastParsedAt, webgl: e.webgl } : null;
  }, id);

try {
  // Replay.
  const done = path.join(host.home, 'replay.done');
  const replayCmd = script('replay.sh', `${GEN} ${REPLAY_BYTES} --done ${done}`);
  const replay = await host.call('session_create', { args: { cwd: host.home, cols: 120, rows: 32, label: 'replay', command: replayCmd } });
  await waitFor(() => existsSync(done), 'the replay output');
  const runs = [];
  let webgl = null;
  for (let run = 0; run < 5; run++) {
    const { page } = await openInterface(browser, host.url);
    const s = await waitFor(async () => {
      const st = await entryState(page, replay.id);
      return st && st.parsed >= REPLAY_BYTES && st;
    }, 'the replayed buffer', 30_000);
    const attachAt = await page.evaluate((sid) => window.__harness.calls.find((c) => c.name === 'session_attach' && c.args.id === sid).at, replay.id);
    runs.push(s.at - attachAt);
    webgl = s.webgl;
    await page.close();
  }
  runs.sort((x, y) => x - y);
  console.log(`replay ${(REPLAY_BYTES / 1e6).toFixed(2)} MB into a hosted terminal: median ${runs[2].toFixed(1)} ms, best ${runs[0].toFixed(1)} ms, worst ${runs[4].toFixed(1)} ms (goal <= 150 ms; renderer ${webgl ? 'webgl' : 'dom'})`);
  await host.call('session_kill', { id: replay.id });

  // Live output.
  const liveCmd = script('live.sh', `${GEN} ${LIVE_BYTES} --wait`);
  const live = await host.call('session_create', { args: { cwd: host.home, cols: 120, rows: 32, label: 'live', command: liveCmd } });
  const { page } = await openInterface(browser, host.url);
  await waitFor(() => entryState(page, live.id), 'the live terminal');
  await new Promise((r) => setTimeout(r, 1000));
  const t0 = await page.evaluate((sid) => {
    const probe = { last: performance.now(), maxGap: 0, ticks: 0 };
    window.__probe = probe;
    probe.timer = setInterval(() => {
      const now = performance.now();
      probe.maxGap = Math.max(probe.maxGap, now - probe.last);
      probe.last = now;
      probe.ticks++;
    }, 10);
    const start = performance.now();
    window.__KORVANE_SHELL__.invoke('session_write', { id: sid, data: 'g', inputOrigin: 'human' });
    return start;
  }, live.id);
  // Ends at the full count, or when nothing more arrives for 5 s (the figure then says how much).
  let end = await entryState(page, live.id);
  for (let still = 0; end.parsed < LIVE_BYTES && still < 5000; still += 100) {
    await new Promise((r) => setTimeout(r, 100));
    const st = await entryState(page, live.id);
    if (st.parsed !== end.parsed) still = 0;
    end = st;
  }
  const probe = await page.evaluate(() => {
    clearInterval(window.__probe.timer);
    return window.__probe;
  });
  const seconds = (end.at - t0) / 1000;
  console.log(`live output ${(end.parsed / 1024 / 1024).toFixed(1)} of ${LIVE_BYTES / 1024 / 1024} MiB into a hosted terminal: ${(end.parsed / 1e6 / seconds).toFixed(1)} MB/s over ${seconds.toFixed(2)} s (goal >= 20 MB/s); page timer: largest gap ${probe.maxGap.toFixed(0)} ms, ${probe.ticks} ticks of 10 ms`);
  await page.close();
} finally {
  await browser.close();
  await host.stop();
}
