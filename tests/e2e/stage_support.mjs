// Browser tests of session start and the stage: the test host runs the fake agents; the shell's
// own services (folder dialog, home folder, window, notifications) and the back end's file
// commands are answered here, the files on the real disk under the host's temporary HOME.
import { mkdirSync, readFileSync, writeFileSync, renameSync, statSync } from 'node:fs';
import path from 'node:path';
import { followModeOff, root } from './support.mjs';

export const FAKE_CODEX = path.join(root, 'tests/fixtures/fake_agent_codex');

const osError = (e) => `${e.code === 'ENOENT' ? 'No such file or directory (os error 2)' : e.code === 'EACCES' ? 'Permission denied (os error 13)' : e.message}`;

/// The file commands with the back end's error texts.
function fileCommand(name, args) {
  try {
    if (name === 'read_text_file') {
      try {
        statSync(args.path);
      } catch (e) {
        throw new Error(`open: ${osError(e)}`);
      }
      try {
        return readFileSync(args.path, 'utf8');
      } catch (e) {
        throw new Error(`open: ${osError(e)}`);
      }
    }
    if (name === 'write_text_file') {
      const tmp = path.join(path.dirname(args.path), `.${path.basename(args.path)}.korvane.tmp`);
      try {
        writeFileSync(tmp, args.contents);
      } catch (e) {
        throw new Error(`create tmp: ${osError(e)}`);
      }
      renameSync(tmp, args.path);
      return null;
    }
    if (name === 'create_dir') {
      mkdirSync(args.path, { recursive: true });
      return args.path;
    }
  } catch (e) {
    return { error: e.message };
  }
  return { error: `unknown command: ${name}` };
}

// Runs in the page after the harness shim: answers the shell's own services, records them, and
// lets a test deliver back-end events (the test host has no status detector).
function pageOverrides({ home, backendFiles }) {
  const shell = window.__KORVANE_SHELL__;
  const invoke = shell.invoke.bind(shell);
  const listen = shell.listen.bind(shell);
  const handlers = new Map();
  const stage = { folders: [], notifications: [], destroyed: 0, focused: true, alerts: [], window: {} };
  window.__stage = stage;
  window.alert = (t) => stage.alerts.push(String(t));
  const files = new Set(['read_text_file', 'write_text_file', 'create_dir'].filter((n) => !backendFiles.includes(n)));
  shell.invoke = async (name, args = {}) => {
    const answer = (v) => {
      window.__harness.calls.push({ name, args, at: performance.now() });
      return v;
    };
    if (name === 'plugin:dialog|open') return answer(stage.folders.shift() ?? null);
    if (name === 'plugin:path|home_dir') return answer(home);
    if (name === 'plugin:window|is_focused') return answer(stage.focused);
    if (name === 'plugin:window|destroy') return answer(void stage.destroyed++);
    if (name.startsWith('plugin:window|')) return answer(stage.window[name.slice('plugin:window|'.length)] ?? null);
    if (name === 'notify_native') return answer(void stage.notifications.push(args));
    if (name === 'devview_destroy' || name === 'open_url') return answer(null);
    if (files.has(name)) {
      const r = await window.__stageFiles(name, args);
      window.__harness.calls.push({ name, args, at: performance.now() });
      if (r && typeof r === 'object' && 'error' in r) throw r.error;
      return r;
    }
    return invoke(name, args);
  };
  shell.listen = async (event, handler) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler);
    handlers.set(event, set);
    const off = await listen(event, handler);
    return () => {
      set.delete(handler);
      off();
    };
  };
  stage.emit = (event, payload) => {
    for (const h of handlers.get(event) ?? []) h({ event, payload });
  };
}

/// Opens the interface against the host with the overrides above. `backendFiles` names file
/// commands the test host answers itself instead of the overrides.
export async function openStage(browser, host, { follow = false, backendFiles = [] } = {}) {
  const page = await browser.context.newPage();
  if (!follow) await followModeOff(page);
  const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
  await page.exposeFunction('__stageFiles', (name, args) => fileCommand(name, args));
  await page.addInitScript(shim);
  await page.addInitScript(pageOverrides, { home: host.home, backendFiles });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${browser.origin}/index.html`);
  return { page, errors };
}

/// The fake agents' start records, oldest first.
export function agentStarts(home) {
  let text = '';
  try {
    text = readFileSync(path.join(home, 'agent.jsonl'), 'utf8');
  } catch {
    return [];
  }
  return text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.event === 'start');
}

export const statusEvent = (id, status, extra = {}) => ({
  id, status, exitCode: null, approvalTool: null, inputOrigin: null, usesCic: null, cicTabId: null, lastCicAtMs: null, tokens: null, contextPct: null, ...extra,
});
