// Browser tests of session start and the stage: the test host runs the application's own
// command rows and the fake agents; only the shell's own services (folder dialog, home folder,
// window) and the dev preview that is still to come are answered here.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { followModeOff, root } from './support.mjs';

export const FAKE_CODEX = path.join(root, 'tests/fixtures/fake_agent_codex');

// Runs in the page after the harness shim: answers the shell's own services, records them, and
// lets a test deliver back-end events (the test host has no status detector).
function pageOverrides({ home }) {
  const shell = window.__KORVANE_SHELL__;
  const invoke = shell.invoke.bind(shell);
  const listen = shell.listen.bind(shell);
  const handlers = new Map();
  const stage = { folders: [], saves: [], destroyed: 0, focused: true, alerts: [], window: {} };
  window.__stage = stage;
  window.alert = (t) => stage.alerts.push(String(t));
  shell.invoke = async (name, args = {}) => {
    const answer = (v) => {
      window.__harness.calls.push({ name, args, at: performance.now() });
      return v;
    };
    if (name === 'plugin:dialog|open') return answer(stage.folders.shift() ?? null);
    if (name === 'plugin:dialog|save') return answer(stage.saves.shift() ?? null);
    if (name === 'plugin:path|home_dir') return answer(home);
    if (name === 'plugin:window|is_focused') return answer(stage.focused);
    if (name === 'plugin:window|destroy') return answer(void stage.destroyed++);
    if (name.startsWith('plugin:window|')) return answer(stage.window[name.slice('plugin:window|'.length)] ?? null);
    if (name === 'devview_destroy') return answer(null);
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
// The MCP server is registered already and the instructions hold their block (written unless a
// test wrote its own), so the welcome screen offers its start buttons rather than the first-run
// setup.
export function registerMcp(home) {
  writeFileSync(path.join(home, '.claude.json'), JSON.stringify({ mcpServers: { korvane: { command: 'korvane-mcp' } } }));
  const instructions = path.join(home, '.claude/CLAUDE.md');
  if (!existsSync(instructions)) {
    mkdirSync(path.dirname(instructions), { recursive: true });
    writeFileSync(instructions, '<!-- korvane:begin -->\n<!-- korvane:end -->\n');
  }
}

export async function openStage(browser, host, { follow = false } = {}) {
  const page = await browser.context.newPage();
  if (!follow) await followModeOff(page);
  const shim = readFileSync(path.join(root, 'tests/harness/shim.js'), 'utf8').replace('__HARNESS_CONFIG__', JSON.stringify({ url: host.url }));
  await page.addInitScript(shim);
  await page.addInitScript(pageOverrides, { home: host.home });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(`${browser.origin}/index.html`);
  return { page, errors };
}

/// The fake agents' records of one kind ("start", "line"), oldest first.
function agentRecords(home, event) {
  let text = '';
  try {
    text = readFileSync(path.join(home, 'agent.jsonl'), 'utf8');
  } catch {
    return [];
  }
  return text.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.event === event);
}

/// The fake agents' start records, oldest first.
export const agentStarts = (home) => agentRecords(home, 'start');

/// The lines typed into the fake agents, oldest first.
export const typedLines = (home) => agentRecords(home, 'line').map((r) => r.text);

export const statusEvent = (id, status, extra = {}) => ({
  id, status, exitCode: null, approvalTool: null, inputOrigin: null, usesCic: null, cicTabId: null, lastCicAtMs: null, tokens: null, contextPct: null, ...extra,
});
