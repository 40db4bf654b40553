// The audio page of a plugin session in the real interface, against the test host, which runs
// the application's own audio and file rows: first with no audio server (the engine's message),
// then with a user-mode PulseAudio of the test's own (a null sink and a sine source): the
// recorder panel, a recording saved into the page's folder, the player with its per-file
// values, drops of files named in another script, rename and delete.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, missingPrerequisites, startHost, waitFor } from './support.mjs';
import { openStage } from './stage_support.mjs';

const PULSEAUDIO = '/usr/bin/pulseaudio';
const missing = missingPrerequisites();
if (!existsSync(PULSEAUDIO)) missing.push(PULSEAUDIO);

/// 16-bit stereo PCM WAV of a sine, `seconds` long.
function wav(seconds, freq = 440, rate = 48000) {
  const frames = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + frames * 4);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + frames * 4, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(2, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 4, 28);
  buf.writeUInt16LE(4, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * 12000);
    buf.writeInt16LE(v, 44 + 4 * i);
    buf.writeInt16LE(v, 46 + 4 * i);
  }
  return buf;
}

describe('the audio page in the browser', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  let host;
  let browser;
  let page;
  let server;
  let tone;
  let workdir;
  let plugin;
  let other;
  let base;
  let folder;
  const env = {};

  const startServer = () => {
    const run = env.XDG_RUNTIME_DIR;
    const script = path.join(run, 'test.pa');
    writeFileSync(script, [
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${path.join(run, 'native')}`,
      'load-module module-null-sink sink_name=nulls rate=48000 channels=2',
      'load-module module-null-sink sink_name=mic rate=48000 channels=2',
      'update-source-proplist mic.monitor device.description=Sine',
      'set-default-sink nulls',
      'set-default-source mic.monitor',
      '',
    ].join('\n'));
    server = spawn(PULSEAUDIO, ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--log-level=error', `--file=${script}`], {
      env: { ...process.env, ...env },
      stdio: 'ignore',
    });
  };
  // The input: a 440 Hz sine played into the "mic" sink, paced by the server (pacat blocks
  // while the server's buffer is full), so its monitor delivers a steady stream. The server's
  // own sine source delivers in bursts of over a second, which is no microphone.
  const startTone = () => {
    const second = Buffer.alloc(48000 * 8);
    for (let i = 0; i < 48000; i++) {
      const v = 0.5 * Math.sin((2 * Math.PI * 440 * i) / 48000);
      second.writeFloatLE(v, 8 * i);
      second.writeFloatLE(v, 8 * i + 4);
    }
    tone = spawn('pacat', ['--playback', '--device=mic', '--format=float32le', '--rate=48000', '--channels=2', '--latency-msec=20'], {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    const feed = () => {
      while (tone.stdin.write(second));
    };
    tone.stdin.on('drain', feed);
    tone.stdin.on('error', () => undefined);
    feed();
  };

  before(async () => {
    // The host gets the server's address before the server exists, so the first enable meets
    // no server at all.
    base = path.join(process.env.TMPDIR ?? '/tmp', `korvane-audio-${process.pid}`);
    mkdirSync(path.join(base, 'run'), { recursive: true, mode: 0o700 });
    Object.assign(env, {
      XDG_RUNTIME_DIR: path.join(base, 'run'),
      PULSE_RUNTIME_PATH: path.join(base, 'run', 'pulse'),
      PULSE_STATE_PATH: path.join(base, 'state'),
      PULSE_SERVER: `unix:${path.join(base, 'run', 'native')}`,
    });
    host = await startHost(env);
    workdir = path.join(host.home, 'korvane', 'plugins', 'practice');
    folder = path.join(workdir, 'media_audio', 'audio');
    mkdirSync(workdir, { recursive: true });
    plugin = await host.call('session_create', { args: { cwd: workdir, cols: 100, rows: 30, label: 'practice' } });
    // A second session, so that the plugin session can leave the main place for the rail.
    other = await host.call('session_create', { args: { cwd: host.home, cols: 100, rows: 30, label: 'other' } });
    browser = await launchBrowser();
    ({ page } = await openStage(browser, host));
    page.on('dialog', (d) => void d.accept());
    if (process.env.AUDIO_DEBUG) page.on('console', (m) => console.error('[page]', m.type(), m.text()));
    await waitFor(() => page.$('.session-pane .audio-btn'), 'the audio button of the plugin pane');
    await page.click('.session-pane .audio-btn');
    await page.click('.audio-rec-header');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    tone?.kill('SIGTERM');
    if (server) {
      server.kill('SIGTERM');
      await new Promise((r) => (server.exitCode !== null ? r() : server.once('exit', r)));
    }
    if (base) rmSync(base, { recursive: true, force: true });
  });

  // The page's settings file as it is on disk now; null before the page has written it.
  const savedSettings = () => {
    try {
      return JSON.parse(readFileSync(path.join(folder, 'settings.json'), 'utf8'));
    } catch {
      return null;
    }
  };
  // A shown time ("1:05") in seconds; the clock is read now and then and may have passed a second
  // a loaded machine did not show.
  const seconds = (t) => (/^\d+:\d\d$/.test(t ?? '') ? Number(t.split(':')[0]) * 60 + Number(t.split(':')[1]) : NaN);
  const text = (sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
  const calls = (name) => page.evaluate((n) => window.__harness.calls.filter((c) => c.name === n).map((c) => c.args), name);
  const listed = () => page.evaluate(() => [...document.querySelectorAll('.audio-item-name')].map((e) => e.textContent));
  // Answers the page's clock at the drop.
  const dropOnTab = (paths) =>
    page.evaluate((p) => {
      const r = document.querySelector('.audio-tab').getBoundingClientRect();
      const position = { x: (r.left + r.width / 2) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };
      window.__stage.emit('window://drag-enter', { paths: p, position });
      window.__stage.emit('window://drag-drop', { paths: p, position });
      return performance.now();
    }, paths);

  it('without an audio server enabling shows the engine message and stays off', async () => {
    await page.click('.audio-enable');
    const error = await waitFor(() => text('.audio-rec-error'), 'the error text');
    assert.match(error, /^audio server: /);
    assert.ok(await page.$('.audio-enable'), 'still offers to enable');
    assert.equal(await page.$('.audio-meter'), null);
  });

  it('enables the sine source with meter, rate, latency and monitor; a new buffer size restarts and keeps monitor and gain', async () => {
    startServer();
    await waitFor(async () => (await host.call('audio_input_devices')).length > 0, 'the audio server', 30_000);
    startTone();
    await page.click('.audio-enable');
    await waitFor(() => page.$('.audio-meter'), 'the enabled panel');
    assert.equal(await text('.audio-rate'), '48000Hz');
    assert.equal(await text('.audio-latency'), '~5ms');
    assert.equal(await page.$eval('.audio-device', (s) => s.selectedOptions[0]?.textContent), 'Sine');
    await waitFor(() => page.$eval('.audio-meter-fill', (e) => parseFloat(e.style.width) > 5), 'the meter moving with the sine');

    await page.click('.audio-monitor');
    assert.equal(await text('.audio-monitor'), 'ON');
    await page.$eval('.audio-gain', (el) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(el, '1.5');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(await text('.audio-gain-value'), '1.50x');
    await page.selectOption('.audio-buffer', '512');
    await waitFor(async () => (await text('.audio-latency')) === '~11ms', 'the restarted streams');
    const starts = await calls('audio_start');
    assert.deepEqual(starts.at(-1), { device: 'Sine', bufferFrames: 512 });
    assert.deepEqual((await calls('audio_set_monitor')).at(-1), { on: true });
    assert.deepEqual((await calls('audio_set_gain')).at(-1), { gain: 1.5 });
    assert.equal(await text('.audio-monitor'), 'ON');
  });

  it('records into the page folder, lists and loads the take', async () => {
    assert.ok(await page.$('.audio-empty'), 'no file yet');
    await page.click('.audio-rec-start');
    await waitFor(() => page.$('.rec-dot'), 'the red dot');
    await waitFor(async () => seconds(await text('.audio-rec-elapsed')) >= 1, 'a second of recording');
    await page.click('.audio-rec-stop');
    await waitFor(async () => (await listed()).length === 1, 'the take in the list').catch(async (e) => {
      throw new Error(`${e.message}; alerts: ${JSON.stringify(await page.evaluate(() => window.__stage.alerts))}`);
    });
    const [name] = await listed();
    assert.match(name, /^1\. rec-\d{8}-\d{6}\.wav$/);
    assert.equal(await page.$('.rec-dot'), null);
    const file = path.join(folder, name.slice(3));
    const head = readFileSync(file).subarray(0, 44);
    assert.equal(head.toString('latin1', 0, 4), 'RIFF');
    assert.equal(head.readUInt32LE(24), 48000);
    assert.equal(head.readUInt32LE(4), readFileSync(file).length - 8);
    assert.ok(head.readUInt32LE(40) >= 48000 * 4, 'at least a second of stereo');
    assert.equal(await text('.audio-name'), name.slice(3));
    await waitFor(async () => (await text('.audio-dur')) !== '0:00', 'the decoded take');
  });

  it('turning the input off while recording saves nothing', async () => {
    await page.click('.audio-rec-start');
    await waitFor(() => page.$('.rec-dot'), 'the red dot');
    await page.click('.audio-disable');
    await waitFor(() => page.$('.audio-enable'), 'the input off');
    assert.equal(await page.$('.rec-dot'), null);
    assert.equal(readdirSync(folder).filter((f) => f.endsWith('.wav')).length, 1);
  });

  it('imports dropped files named in Japanese without collapsing or overwriting them', async () => {
    const src = path.join(host.home, 'drops');
    mkdirSync(src, { recursive: true });
    writeFileSync(path.join(src, '練習.wav'), wav(6.5));
    writeFileSync(path.join(src, '課題.wav'), wav(12.5, 660));
    writeFileSync(path.join(src, 'notes.txt'), 'not audio');
    const dropped = await dropOnTab([path.join(src, '練習.wav'), path.join(src, '課題.wav'), path.join(src, 'notes.txt')]);
    await waitFor(async () => (await listed()).length === 3, 'both imports listed');
    const names = (await listed()).map((n) => n.replace(/^\d+\. /, ''));
    assert.ok(names.includes('練習.wav') && names.includes('課題.wav'), JSON.stringify(names));
    // The same file dropped again is kept beside the first, not over it. One drop, made once the
    // page no longer takes it for a repeat of the first: drops made over and over until the copy
    // is listed would each import a copy of their own while a slow import is still running.
    await waitFor(() => page.evaluate((at) => performance.now() - at > 700, dropped), 'the end of the repeat guard');
    await dropOnTab([path.join(src, '練習.wav')]);
    await waitFor(async () => (await listed()).length === 4, 'the second copy');
    assert.ok(existsSync(path.join(folder, '練習-2.wav')));
    assert.ok(!existsSync(path.join(folder, 'notes.txt')));
  });

  it('plays with an A-B loop, remembers speed, key and volume per file, and restores them', async () => {
    const item = (name) => page.$(`.audio-item[data-path="${path.join(folder, name)}"]`);
    await (await item('練習.wav')).click();
    await waitFor(async () => (await text('.audio-dur')) === '0:06', 'the file of six and a half seconds loaded');
    const tab = await page.$('.audio-tab');
    await tab.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('x');
    await page.keyboard.press('X');
    assert.equal(await text('.audio-speed-value'), '110%');
    assert.equal(await text('.audio-key-value'), '+2');
    await page.$eval('.audio-volume', (el) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(el, '40');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.keyboard.press(' ');
    await waitFor(async () => (await text('.audio-play')) === '❚❚', 'playing');
    const started = Date.now();
    await waitFor(async () => seconds(await text('.audio-pos')) >= 1, 'the position moving with the audio clock');
    await page.keyboard.press(',');
    const a = seconds(await text('.audio-a-time'));
    await waitFor(async () => seconds(await text('.audio-pos')) > a, 'past A');
    await page.keyboard.press('.');
    assert.ok(await page.$('.audio-loop.is-on'), 'B turns the loop on');
    const b = seconds(await text('.audio-b-time'));
    assert.ok(b > a, `A ${a}, B ${b}`);
    // A looping take never ends: it is still playing after the end of the file would have come
    // (six and a half seconds at 110%), between A and B.
    let latest = 0;
    await waitFor(async () => {
      const at = seconds(await text('.audio-pos'));
      latest = Math.max(latest, at);
      return at < latest;
    }, 'back at A');
    await waitFor(() => Date.now() - started > 7000, 'the end of the file passed');
    assert.equal(await text('.audio-play'), '❚❚');
    const pos = seconds(await text('.audio-pos'));
    assert.ok(pos >= a && pos <= b, `at ${pos}, A ${a}, B ${b}`);
    await page.keyboard.press(' ');

    const settingsPath = path.join(folder, 'settings.json');
    const saved = await waitFor(() => {
      const s = savedSettings();
      return s?.['練習.wav']?.b != null ? s : null;
    }, 'settings.json written');
    assert.match(readFileSync(settingsPath, 'utf8'), /^\{\n {2}"/);
    assert.deepEqual({ ...saved['練習.wav'], a: undefined, b: undefined }, { speed: 110, key: 2, volume: 0.4, loop: true, a: undefined, b: undefined });
    assert.ok(saved['練習.wav'].a >= 1 && saved['練習.wav'].b > saved['練習.wav'].a);

    // Another file takes the latest speed, key and volume but not the loop points.
    await (await item('課題.wav')).click();
    await waitFor(async () => (await text('.audio-dur')) === '0:12', 'the other file');
    assert.equal(await text('.audio-a-time'), '--:--');
    assert.equal(await text('.audio-speed-value'), '110%');
    await page.keyboard.press('z');
    await page.keyboard.press('z');
    await page.keyboard.press('z');
    assert.equal(await text('.audio-key-value'), '-1');

    // A fresh page reads the values back for the first file.
    await page.reload();
    await waitFor(() => page.$('.session-pane .audio-btn'), 'the pane again');
    await page.click('.session-pane .audio-btn');
    await waitFor(async () => (await listed()).length === 4, 'the list again');
    await (await item('練習.wav')).click();
    await waitFor(async () => (await text('.audio-dur')) === '0:06', 'the first file again');
    assert.equal(await text('.audio-speed-value'), '110%');
    assert.equal(await text('.audio-key-value'), '+2');
    assert.equal(await text('.audio-volume-value'), '40%');
    assert.notEqual(await text('.audio-a-time'), '--:--');
  });

  it('renames keeping the extension, then deletes the file and its settings', async () => {
    await page.click('.audio-name');
    await page.fill('.audio-rename', 'good');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await text('.audio-name')) === 'good.wav', 'the new name');
    assert.ok(existsSync(path.join(folder, 'good.wav')));
    await waitFor(() => savedSettings()?.['good.wav'], 'the settings moved with the name');
    const row = await page.$(`.audio-item[data-path="${path.join(folder, 'good.wav')}"] .audio-item-delete`);
    await row.click();
    await waitFor(async () => !(await listed()).some((n) => n.endsWith('good.wav')), 'the file gone from the list');
    assert.ok(!existsSync(path.join(folder, 'good.wav')));
    await waitFor(() => savedSettings() && !('good.wav' in savedSettings()), 'its settings dropped');
  });

  it('keeps playing when the page is left and shows the mini-player in the session card of the rail', async () => {
    const item = await page.$(`.audio-item[data-path="${path.join(folder, '課題.wav')}"]`);
    await item.click();
    await waitFor(async () => (await text('.audio-dur')) === '0:12', 'the file loaded');
    await page.click('.audio-play');
    await waitFor(async () => (await text('.audio-play')) === '❚❚', 'playing');
    const card = (id) => `.session-card[data-session-id="${id}"]`;
    await page.click(`${card(other.id)} .tile-select-overlay, ${card(other.id)} .thumb-body`);
    const mini = `${card(plugin.id)} .sidebar-audio-player`;
    await waitFor(() => page.$(mini), 'the mini-player in the plugin session card');
    assert.equal(await text(`${mini} .sidebar-audio-title`), '♪ 課題.wav');
    assert.equal(await page.$eval(`${mini} .sidebar-audio-toggle`, (b) => b.title), '一時停止');
    await page.click(`${mini} .sidebar-audio-toggle`);
    await waitFor(() => page.$eval(`${mini} .sidebar-audio-toggle`, (b) => b.title === '再生'), 'paused from the card');
    await page.click(`${mini} button[title="停止"]`);
    await waitFor(async () => !(await page.$(mini)), 'the mini-player gone once stopped');
  });
});
