// Benchmark of the artifact bridge in headless chromium against the test host: a page posts 100
// bridge messages a second for 10 s, alternating a request for the conversation (answered with
// two messages carrying a 40-message thread) and a chat request the host takes once per 2.5 s
// (the rest are repeats). Goal: the main page's largest gap between animation frames ≤ 50 ms.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage, registerMcp } from './stage_support.mjs';
import { frameGaps, gapSummary } from './frame_probe.mjs';

const missing = missingPrerequisites();
if (missing.length) {
  console.log(`artifact bridge benchmark skipped (missing: ${missing.join(', ')})`);
  process.exit(0);
}

const host = await startHost({ FAKE_AGENT_CHAT_ANSWER: '回答: ' });
registerMcp(host.home);
const browser = await launchBrowser();
try {
  const thread = Array.from({ length: 40 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `message ${i} `.repeat(8), at: '2026-12-16T00:00:00.000Z' }));
  const ws = await host.call('plugin_ensure_workspace', {
    pluginId: 'slack',
    templates: {},
    data: { 'state.json': '{"view":"report","report":{}}\n', 'assistant.json': JSON.stringify(thread) },
  });
  writeFileSync(
    path.join(ws, 'artifact.html'),
    `<!doctype html><p>poster</p><script>
      window.answers = 0;
      addEventListener('message', (e) => { if (e.data && e.data.type === 'korvane:messages') window.answers++; });
      let n = 0;
      setInterval(() => parent.postMessage(n++ % 2 ? { type: 'korvane:chat-send', text: 'まとめて' } : { type: 'korvane:ready' }, '*'), 10);
    </script>`,
  );
  const { page } = await openStage(browser, host, {});
  await page.evaluate((dir) => window.__stage.folders.push(dir), ws);
  await page.locator('.welcome-empty .welcome-choose').click();
  await page.locator('.session-pane .plugin-tab', { hasText: 'Artifact' }).click();
  const frame = await waitFor(() => page.frames().find((f) => f.url() === 'about:srcdoc'), 'the artifact frame');
  await waitFor(async () => (await frame.evaluate(() => window.answers).catch(() => 0)) > 50, 'the bridge answering', 30_000);

  const gap = gapSummary(await frameGaps(page, 10_000), 50).max;
  const answers = await frame.evaluate(() => window.answers);
  console.log(`[bench] artifact bridge at 100 msg/s for 10 s (${answers} conversation answers): largest frame gap ${gap.toFixed(1)} ms (goal ≤ 50 ms)`);
} finally {
  await browser.close();
  await host.stop();
}
