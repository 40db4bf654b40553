// Benchmarks of terminal hosting in headless chromium against the test host; prints figures.
//   replay: a 1.5 MB replay buffer into a hosted terminal (goal: at most 150 ms)
//   live:   a program printing 50 MB as fast as it can, until the terminal shows its last screen
//           (goal: at least 20 MB/s of program output); what the page could not take in time is
//           skipped by the back end's resyncs, as in the application. The page's largest timer
//           gap meanwhile measures its responsiveness.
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

/// The generator's last two lines without their colours: the partial line under the cursor and
/// the full one above it (see gen_output.py).
function lastLines(n) {
  const words = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ';
  const lines = [];
  let size = 0;
  for (let i = 0; size < 1 << 20; i++) {
    const coloured = `\x1b[3${i % 8}m${String(i).padStart(8, '0')}\x1b[0m ${words.slice(0, 60 + (i % 20))}\r\n`;
    lines.push(coloured);
    size += Buffer.byteLength(coloured);
  }
  const block = lines.join('');
  const tail = block.slice(0, n % block.length || block.length);
  const plain = tail.replace(/\x1b\[[0-9]*m/g, '').split('\r\n');
  return [plain.at(-1).trimEnd(), plain.at(-2).trimEnd()];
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
  // Ends once the terminal shows the program's last lines (or after 60 s: the figure then says
  // how far it got).
  const [lastLine, lastFull] = lastLines(LIVE_BYTES);
  const shown = () =>
    page.evaluate((sid) => {
      const term = document.querySelector(`.term-wrapper[data-session-id="${sid}"]`)?.__korvane?.term;
      const buf = term.buffer.active;
      const at = buf.baseY + buf.cursorY;
      return [buf.getLine(at)?.translateToString(true), buf.getLine(at - 1)?.translateToString(true)];
    }, live.id);
  let seen = false;
  for (const stop = Date.now() + 60_000; !seen && Date.now() < stop; ) {
    const [cursorLine, previous] = await shown();
    seen = cursorLine === lastLine && previous === lastFull;
    if (!seen) await new Promise((r) => setTimeout(r, 20));
  }
  const end = await entryState(page, live.id);
  const probe = await page.evaluate(() => {
    clearInterval(window.__probe.timer);
    return window.__probe;
  });
  const seconds = (end.at - t0) / 1000;
  console.log(
    `live output of ${LIVE_BYTES / 1024 / 1024} MiB: ${seen ? 'the terminal showed the last screen' : 'NOT the last screen within 60 s;'} ` +
      `${(LIVE_BYTES / 1e6 / seconds).toFixed(1)} MB/s of program output over ${seconds.toFixed(2)} s (goal >= 20 MB/s); ` +
      `the page parsed ${(end.parsed / 1e6).toFixed(1)} MB = ${(end.parsed / 1e6 / seconds).toFixed(1)} MB/s (the rest skipped by resyncs); ` +
      `page timer: largest gap ${probe.maxGap.toFixed(0)} ms`,
  );
  await page.close();
} finally {
  await browser.close();
  await host.stop();
}
