import { afterEach, describe, expect, it, vi } from 'vitest';

type Commands = typeof import('./commands');
type Outside = { kind: 'default'; value: unknown } | { kind: 'refuse'; name: string } | { kind: 'bridge' } | { kind: 'none' };

interface Row {
  call: (c: Commands) => Promise<unknown>;
  command: string;
  sent: unknown;
  reply?: unknown;
  result?: unknown;
  outside: Outside;
}

const none: Outside = { kind: 'none' };
const def = (value: unknown): Outside => ({ kind: 'default', value });
const refuse = (name: string): Outside => ({ kind: 'refuse', name });
const viaBridge: Outside = { kind: 'bridge' };
const b = { x: 1, y: 2, w: 3, h: 4 };
const failedAsk = { answer: '', session_id: '', is_error: true, needs_session: false };

// One row per wrapper: the command it names, the exact argument object, the renamed result and
// what it does outside the window.
const rows: Row[] = [
  {
    call: (c) => c.sessionCreate({ cwd: '/w', cols: 120, rows: 32 }),
    command: 'session_create',
    sent: { args: { cwd: '/w', cols: 120, rows: 32 } },
    reply: { id: 's' },
    result: { id: 's' },
    outside: refuse('sessionCreate'),
  },
  { call: (c) => c.sessionWrite('s', 'ls\r', 'human'), command: 'session_write', sent: { id: 's', data: 'ls\r', inputOrigin: 'human' }, outside: viaBridge },
  { call: (c) => c.sessionWrite('s', 'x'), command: 'session_write', sent: { id: 's', data: 'x', inputOrigin: 'system' }, outside: viaBridge },
  { call: (c) => c.sessionResize('s', 80, 24), command: 'session_resize', sent: { id: 's', cols: 80, rows: 24 }, outside: none },
  { call: (c) => c.sessionKill('s'), command: 'session_kill', sent: { id: 's' }, outside: def(undefined) },
  { call: (c) => c.sessionList(), command: 'session_list', sent: undefined, reply: [], result: [], outside: viaBridge },
  { call: (c) => c.focusChrome('http://x'), command: 'focus_chrome', sent: { preferUrlPrefix: 'http://x' }, outside: none },
  { call: (c) => c.activateChromeTab('W', 2), command: 'activate_chrome_tab', sent: { windowTitle: 'W', tabIndex: 2 }, outside: none },
  { call: (c) => c.activateChromeTabByUrl('W', 'u'), command: 'activate_chrome_tab_by_url', sent: { windowTitle: 'W', url: 'u' }, outside: none },
  { call: (c) => c.chromeActiveTab(), command: 'chrome_active_tab', sent: undefined, reply: { windowTitle: 'W' }, result: { windowTitle: 'W' }, outside: none },
  {
    call: (c) => c.historyPreviews([{ cwd: '/a', agent: 'claude', startedAt: 5 }]),
    command: 'history_previews',
    sent: { reqs: [{ cwd: '/a', agent: 'claude', started_at: 5 }] },
    reply: [{ cwd: '/a', started_at: 5, text: 't', role: 'user' }],
    result: [{ cwd: '/a', startedAt: 5, text: 't', role: 'user' }],
    outside: def([]),
  },
  {
    call: (c) => c.historySessions(['/a'], 20),
    command: 'history_sessions',
    sent: { cwds: ['/a'], limit: 20 },
    reply: [{ cwd: '/a', agent: 'codex', session_id: 'i', started_at: 1, updated_ms: 2, preview: null, label: 'l' }],
    result: [{ cwd: '/a', agent: 'codex', sessionId: 'i', startedAt: 1, updatedMs: 2, preview: null, label: 'l' }],
    outside: def([]),
  },
  { call: (c) => c.memoryHubScan(), command: 'memory_hub_scan', sent: undefined, reply: { total: 0 }, result: { total: 0 }, outside: def(null) },
  { call: (c) => c.memoryHubRead('/p'), command: 'memory_hub_read', sent: { path: '/p' }, reply: 'x', result: 'x', outside: def('') },
  { call: (c) => c.memoryHubBuild(), command: 'memory_hub_build', sent: undefined, reply: '/h', result: '/h', outside: def('') },
  { call: (c) => c.memoryHubTabRead('t_1'), command: 'memory_hub_tab_read', sent: { id: 't_1' }, reply: '<p>', result: '<p>', outside: def('') },
  {
    call: (c) => c.memoryHubTabWrite('t_1', '<p>'),
    command: 'memory_hub_tab_write',
    sent: { id: 't_1', html: '<p>' },
    reply: '/f',
    result: '/f',
    outside: def(''),
  },
  { call: (c) => c.memoryHubTabDelete('t_1'), command: 'memory_hub_tab_delete', sent: { id: 't_1' }, outside: def(undefined) },
  { call: (c) => c.memoryRulesRead(), command: 'memory_rules_read', sent: undefined, reply: 'r', result: 'r', outside: def('') },
  { call: (c) => c.memoryRulesWrite('r'), command: 'memory_rules_write', sent: { content: 'r' }, outside: def(undefined) },
  { call: (c) => c.memoryRulesStatus(), command: 'memory_rules_status', sent: undefined, reply: true, result: true, outside: def(false) },
  { call: (c) => c.memoryRulesApply(true), command: 'memory_rules_apply', sent: { enable: true }, reply: true, result: true, outside: def(false) },
  { call: (c) => c.memoryOnboarded(), command: 'memory_onboarded', sent: undefined, reply: false, result: false, outside: def(true) },
  { call: (c) => c.memoryMarkOnboarded(), command: 'memory_mark_onboarded', sent: undefined, outside: def(undefined) },
  {
    call: (c) => c.memoryGenerateInitial(),
    command: 'memory_generate_initial',
    sent: undefined,
    reply: { answer: 'a' },
    result: { answer: 'a' },
    outside: def(failedAsk),
  },
  {
    call: (c) => c.memoryAsk('q'),
    command: 'memory_ask',
    sent: { question: 'q', sessionId: null },
    reply: { answer: 'a' },
    result: { answer: 'a' },
    outside: def(failedAsk),
  },
  {
    call: (c) => c.memoryAsk('q', 'c1'),
    command: 'memory_ask',
    sent: { question: 'q', sessionId: 'c1' },
    reply: { answer: 'a' },
    result: { answer: 'a' },
    outside: def(failedAsk),
  },
  { call: (c) => c.readTextFile('/f'), command: 'read_text_file', sent: { path: '/f' }, reply: 'txt', result: 'txt', outside: viaBridge },
  { call: (c) => c.readTextFileIfPresent('/f'), command: 'read_text_file_if_present', sent: { path: '/f' }, reply: null, result: null, outside: none },
  {
    call: (c) => c.statFile('/f'),
    command: 'stat_file',
    sent: { path: '/f' },
    reply: { size: 3, modified_ns: '1700000000123456789', changed_ns: '1700000000223456789', file_id: '2049:131', recent: false },
    result: { size: 3, modifiedNs: '1700000000123456789', changedNs: '1700000000223456789', fileId: '2049:131', recent: false },
    outside: def(null),
  },
  {
    call: (c) => c.mobileDiagnose(40123),
    command: 'mobile_diagnose',
    sent: { port: 40123 },
    reply: { tailscaleIp: null, lanIp: '10.0.0.2', firewall: 'unknown', bridgeListen: 'loopback' },
    result: { tailscaleIp: null, lanIp: '10.0.0.2', firewall: 'unknown', bridgeListen: 'loopback' },
    outside: def(null),
  },
  { call: (c) => c.writeTextFile('/f', 'c'), command: 'write_text_file', sent: { path: '/f', contents: 'c' }, outside: viaBridge },
  { call: (c) => c.noteDigest('/n.md'), command: 'note_digest', sent: { path: '/n.md' }, reply: 'd1', result: 'd1', outside: def(null) },
  {
    call: (c) => c.noteSave({ path: '/n.md', history: '/h.jsonl', expect: 'd1', edits: [{ from: 0, to: 1, text: 'x' }] }),
    command: 'note_save',
    sent: { path: '/n.md', history: '/h.jsonl', expect: 'd1', edits: [{ from: 0, to: 1, text: 'x' }] },
    reply: { digest: 'd2' },
    result: { digest: 'd2' },
    outside: def(null),
  },
  {
    call: (c) => c.readDir('/d'),
    command: 'read_dir',
    sent: { path: '/d' },
    reply: [{ name: 'a', is_dir: true }],
    result: [{ name: 'a', isDir: true }],
    outside: none,
  },
  { call: (c) => c.createDir('/d'), command: 'create_dir', sent: { path: '/d' }, reply: '/d', result: '/d', outside: none },
  { call: (c) => c.mcpCliPath(), command: 'mcp_cli_path', sent: undefined, reply: '/m', result: '/m', outside: none },
  {
    call: (c) => c.pluginEnsureWorkspace('p', { a: 1 }, { b: 2 }),
    command: 'plugin_ensure_workspace',
    sent: { pluginId: 'p', templates: { a: 1 }, data: { b: 2 } },
    reply: '/w',
    result: '/w',
    outside: none,
  },
  { call: (c) => c.pluginWorkspacePath('p'), command: 'plugin_workspace_path', sent: { pluginId: 'p' }, reply: '/w', result: '/w', outside: none },
  { call: (c) => c.masterWorkspacePath(), command: 'master_workspace_path', sent: undefined, reply: '/m', result: '/m', outside: none },
  {
    call: (c) => c.mcpConnectionStatus(),
    command: 'mcp_connection_status',
    sent: undefined,
    reply: [{ name: 'n', connected: true }],
    result: [{ name: 'n', connected: true }],
    outside: def([]),
  },
  { call: (c) => c.mcpServerConnected('n'), command: 'mcp_server_connected', sent: { name: 'n' }, reply: true, result: true, outside: def(false) },
  { call: (c) => c.mcpServerExists('n'), command: 'mcp_server_exists', sent: { name: 'n' }, reply: true, result: true, outside: def(false) },
  {
    call: (c) => c.writePluginFileB64('/p', 'AA=='),
    command: 'write_plugin_file_b64',
    sent: { path: '/p', data: 'AA==' },
    outside: refuse('writePluginFileB64'),
  },
  { call: (c) => c.renamePluginFile('/a', '/b'), command: 'plugin_rename_file', sent: { from: '/a', to: '/b' }, outside: refuse('renamePluginFile') },
  { call: (c) => c.readDirFiles('/d'), command: 'read_dir_files', sent: { dir: '/d' }, reply: ['/d/a'], result: ['/d/a'], outside: def([]) },
  {
    call: (c) => c.readImageDataUrl('/i.png'),
    command: 'read_image_data_url',
    sent: { path: '/i.png' },
    reply: 'data:',
    result: 'data:',
    outside: refuse('readImageDataUrl'),
  },
  { call: (c) => c.visionListLearned(), command: 'vision_list_learned', sent: undefined, reply: { a: {} }, result: { a: {} }, outside: def({}) },
  { call: (c) => c.visionDeleteLearned('a'), command: 'vision_delete_learned', sent: { name: 'a' }, outside: refuse('visionDeleteLearned') },
  { call: (c) => c.visionRenameLearned('a', 'b'), command: 'vision_rename_learned', sent: { from: 'a', to: 'b' }, outside: refuse('visionRenameLearned') },
  { call: (c) => c.visionScreenOcr(), command: 'vision_screen_ocr', sent: undefined, reply: {}, result: {}, outside: refuse('visionScreenOcr') },
  { call: (c) => c.visionFindText('q'), command: 'vision_find_text', sent: { query: 'q' }, reply: {}, result: {}, outside: refuse('visionFindText') },
  { call: (c) => c.visionFindLearned('a'), command: 'vision_find_learned', sent: { name: 'a' }, reply: {}, result: {}, outside: refuse('visionFindLearned') },
  {
    call: (c) => c.visionPermissions(),
    command: 'vision_permissions',
    sent: undefined,
    reply: { screen_recording: false, accessibility: true },
    result: { screen_recording: false, accessibility: true },
    outside: def({ screen_recording: true, accessibility: true }),
  },
  {
    call: (c) => c.visionRequestScreenRecording(),
    command: 'vision_request_screen_recording',
    sent: undefined,
    reply: false,
    result: false,
    outside: def(true),
  },
  { call: (c) => c.visionOpenPrivacy('screen'), command: 'vision_open_privacy', sent: { pane: 'screen' }, outside: refuse('visionOpenPrivacy') },
  {
    call: (c) => c.visionReadClipboard(),
    command: 'vision_read_clipboard',
    sent: undefined,
    reply: { path: '/c' },
    result: { path: '/c' },
    outside: refuse('visionReadClipboard'),
  },
  {
    call: (c) => c.visionCaptureInteractive(),
    command: 'vision_capture_interactive',
    sent: undefined,
    reply: { path: '/c' },
    result: { path: '/c' },
    outside: refuse('visionCaptureInteractive'),
  },
  {
    call: (c) => c.visionLearnImage('a', '/i'),
    command: 'vision_learn_image',
    sent: { name: 'a', path: '/i' },
    reply: {},
    result: {},
    outside: refuse('visionLearnImage'),
  },
  { call: (c) => c.visionOcrImage('/i'), command: 'vision_ocr_image', sent: { path: '/i' }, reply: {}, result: {}, outside: refuse('visionOcrImage') },
  {
    call: (c) => c.readFileDataUrl('/a.pdf'),
    command: 'read_file_data_url',
    sent: { path: '/a.pdf' },
    reply: { name: 'a.pdf', mime: 'application/pdf', size: 3, data_url: 'data:x' },
    result: { name: 'a.pdf', mime: 'application/pdf', size: 3, dataUrl: 'data:x' },
    outside: refuse('readFileDataUrl'),
  },
  {
    call: (c) => c.readPdfPages('/a.pdf'),
    command: 'read_pdf_pages',
    sent: { path: '/a.pdf', maxPages: null },
    reply: ['data:'],
    result: ['data:'],
    outside: refuse('readPdfPages'),
  },
  { call: (c) => c.gitInfo('/r'), command: 'git_info', sent: { cwd: '/r' }, reply: null, result: null, outside: def(null) },
  { call: (c) => c.gitCheckout('/r', 'dev'), command: 'git_checkout', sent: { cwd: '/r', branch: 'dev' }, outside: none },
  { call: (c) => c.gitStatusFiles('/r'), command: 'git_status_files', sent: { cwd: '/r' }, reply: [], result: [], outside: def([]) },
  { call: (c) => c.gitAdd('/r', ['a']), command: 'git_add', sent: { cwd: '/r', paths: ['a'] }, outside: none },
  { call: (c) => c.gitReset('/r', ['a']), command: 'git_reset', sent: { cwd: '/r', paths: ['a'] }, outside: none },
  // A name that is not UTF-8 (byte 0xFF) comes with its exact form and goes back in it.
  {
    call: (c) => c.readDir('/d'),
    command: 'read_dir',
    sent: { path: '/d' },
    reply: [
      { name: 'bad\ufffdname.txt', is_dir: false, exact: 'bad%FFname.txt' },
      { name: '100%', is_dir: false },
    ],
    result: [
      { name: 'bad\udcffname.txt', isDir: false },
      { name: '100%', isDir: false },
    ],
    outside: none,
  },
  {
    call: (c) => c.gitStatusFiles('/r'),
    command: 'git_status_files',
    sent: { cwd: '/r' },
    reply: [{ path: 'd/bad\ufffd', x: '?', y: '?', staged: false, untracked: true, exact: 'd/bad%FF' }],
    result: [{ path: 'd/bad\udcff', x: '?', y: '?', staged: false, untracked: true }],
    outside: def([]),
  },
  {
    call: (c) => c.readTextFile('/d/bad\udcff%'),
    command: 'read_text_file',
    sent: { path: '/d/bad\ufffd%', exact: '/d/bad%FF%25' },
    reply: 't',
    result: 't',
    outside: viaBridge,
  },
  {
    call: (c) => c.gitAdd('/r', ['a%', 'bad\udcff']),
    command: 'git_add',
    sent: { cwd: '/r', paths: ['a%', 'bad\ufffd'], exactPaths: ['a%25', 'bad%FF'] },
    outside: none,
  },
  { call: (c) => c.gitReset('/r', ['\ud83c\udca0']), command: 'git_reset', sent: { cwd: '/r', paths: ['\ud83c\udca0'] }, outside: none },
  { call: (c) => c.gitCommit('/r', 'm'), command: 'git_commit', sent: { cwd: '/r', message: 'm' }, outside: none },
  // Outside the window the page opens the address itself (see its own test).
  { call: (c) => c.openUrl('https://u'), command: 'open_url', sent: { url: 'https://u' }, outside: def(undefined) },
  {
    call: (c) => c.mcpAddHttp('n', 'https://u'),
    command: 'mcp_add_http',
    sent: { name: 'n', url: 'https://u', clientId: null, callbackPort: null },
    outside: refuse('mcpAddHttp'),
  },
  { call: (c) => c.pluginUninstall('p'), command: 'plugin_uninstall', sent: { pluginId: 'p' }, outside: none },
  { call: (c) => c.pluginDeleteFile('p', 'f'), command: 'plugin_delete_file', sent: { pluginId: 'p', file: 'f' }, outside: none },
  { call: (c) => c.pluginListInstalled(), command: 'plugin_list_installed', sent: undefined, reply: ['p'], result: ['p'], outside: none },
  { call: (c) => c.mcpAlreadyConfigured(), command: 'mcp_already_configured', sent: undefined, reply: true, result: true, outside: none },
  { call: (c) => c.browserOpen('u', b), command: 'browser_open', sent: { url: 'u', bounds: b }, outside: none },
  { call: (c) => c.browserSetBounds(b), command: 'browser_set_bounds', sent: { bounds: b }, outside: none },
  { call: (c) => c.browserNavigate('u'), command: 'browser_navigate', sent: { url: 'u' }, outside: none },
  { call: (c) => c.browserBack(), command: 'browser_back', sent: undefined, outside: none },
  { call: (c) => c.browserForward(), command: 'browser_forward', sent: undefined, outside: none },
  { call: (c) => c.browserReload(), command: 'browser_reload', sent: undefined, outside: none },
  { call: (c) => c.browserClose(), command: 'browser_close', sent: undefined, outside: none },
  { call: (c) => c.browserHide(), command: 'browser_hide', sent: undefined, outside: none },
  { call: (c) => c.browserShow(b), command: 'browser_show', sent: { bounds: b }, outside: none },
  { call: (c) => c.browserSnapshot(b, 2), command: 'browser_snapshot', sent: { bounds: b, dpr: 2 }, reply: 'data:', result: 'data:', outside: none },
  { call: (c) => c.devviewOpen('u', b), command: 'devview_open', sent: { url: 'u', bounds: b }, outside: none },
  { call: (c) => c.devviewSetBounds(b), command: 'devview_set_bounds', sent: { bounds: b }, outside: none },
  { call: (c) => c.devviewNavigate('u'), command: 'devview_navigate', sent: { url: 'u' }, outside: none },
  { call: (c) => c.devviewHide(), command: 'devview_hide', sent: undefined, outside: none },
  { call: (c) => c.devviewShow(b), command: 'devview_show', sent: { bounds: b }, outside: none },
  { call: (c) => c.devviewDestroy(), command: 'devview_destroy', sent: undefined, outside: none },
  { call: (c) => c.devviewReload(), command: 'devview_reload', sent: undefined, outside: none },
  { call: (c) => c.devviewSetPicker(true), command: 'devview_set_picker', sent: { enabled: true }, outside: none },
  {
    call: (c) => c.captureChromeWindow(),
    command: 'capture_chrome_window',
    sent: { windowId: null },
    reply: { dataUrl: 'd' },
    result: { dataUrl: 'd' },
    outside: none,
  },
  { call: (c) => c.listChromeWindows(), command: 'list_chrome_windows', sent: undefined, reply: [], result: [], outside: none },
  { call: (c) => c.cdpCaptureTab('t'), command: 'cdp_capture_tab', sent: { tabId: 't' }, reply: { dataUrl: 'd' }, result: { dataUrl: 'd' }, outside: none },
  { call: (c) => c.cdpAvailable(), command: 'cdp_available', sent: undefined, reply: true, result: true, outside: none },
  {
    call: (c) => c.cdpListTabs(),
    command: 'cdp_list_tabs',
    sent: undefined,
    reply: [{ id: 'i', title: 't', url: 'u' }],
    result: [{ id: 'i', title: 't', url: 'u' }],
    outside: none,
  },
  { call: (c) => c.relaunchChromeWithCdp(), command: 'relaunch_chrome_with_cdp', sent: undefined, outside: none },
  { call: (c) => c.readChromeBookmarks(), command: 'read_chrome_bookmarks', sent: undefined, reply: [], result: [], outside: none },
  { call: (c) => c.notifyNative('t', 'b'), command: 'notify_native', sent: { title: 't', body: 'b', sound: 'Glass' }, outside: none },
  { call: (c) => c.snapWindow('left'), command: 'snap_window', sent: { mode: 'left' }, outside: none },
  { call: (c) => c.toggleMaximizeNoAnim(), command: 'toggle_maximize_no_anim', sent: undefined, outside: none },
  { call: (c) => c.codexUsageNow(), command: 'codex_usage_now', sent: undefined, reply: { ok: true }, result: { ok: true }, outside: none },
  { call: (c) => c.refreshUsage(), command: 'refresh_usage', sent: undefined, outside: none },
  { call: (c) => c.audioInputDevices(), command: 'audio_input_devices', sent: undefined, reply: [], result: [], outside: none },
  {
    call: (c) => c.audioStart(null, 256),
    command: 'audio_start',
    sent: { device: null, bufferFrames: 256 },
    reply: { channels: 2 },
    result: { channels: 2 },
    outside: none,
  },
  { call: (c) => c.audioSetMonitor(true), command: 'audio_set_monitor', sent: { on: true }, outside: none },
  { call: (c) => c.audioSetGain(1.5), command: 'audio_set_gain', sent: { gain: 1.5 }, outside: none },
  { call: (c) => c.audioRecStart(), command: 'audio_rec_start', sent: undefined, outside: none },
  { call: (c) => c.audioRecStop('/p.wav'), command: 'audio_rec_stop', sent: { path: '/p.wav' }, outside: none },
  { call: (c) => c.audioStop(), command: 'audio_stop', sent: undefined, outside: none },
  { call: (c) => c.audioLevel(), command: 'audio_level', sent: undefined, reply: 0.5, result: 0.5, outside: none },
  { call: (c) => c.clipboardWriteText('sel'), command: 'plugin:clipboard-manager|write_text', sent: { label: null, text: 'sel' }, outside: none },
  { call: (c) => c.appVersion(), command: 'plugin:app|version', sent: undefined, reply: '0.28.0', result: '0.28.0', outside: none },
  { call: (c) => c.homeDir(), command: 'plugin:path|home_dir', sent: undefined, reply: '/home/u', result: '/home/u', outside: none },
];

function fakeShell(reply: (name: string) => unknown) {
  const calls: Array<{ name: string; args: unknown }> = [];
  const channels: Array<(m: unknown) => void> = [];
  let nextChannel = 1;
  window.__KORVANE_SHELL__ = {
    invoke: vi.fn(async (name: string, args?: object) => {
      calls.push({ name, args });
      const r = reply(name);
      if (r instanceof Error) throw r.message;
      return r;
    }),
    listen: vi.fn(async () => () => undefined),
    Channel: class {
      id = nextChannel++;
      constructor(onmessage: (m: unknown) => void) {
        channels.push(onmessage);
      }
    },
  };
  return { calls, channels };
}

async function loadCommands(): Promise<Commands> {
  vi.resetModules();
  return import('./commands');
}

afterEach(() => {
  delete window.__KORVANE_SHELL__;
});

describe('command layer inside the window', () => {
  it('names each command, sends its argument keys and renames its result', async () => {
    for (const row of rows) {
      const { calls } = fakeShell(() => row.reply);
      const c = await loadCommands();
      const result = await row.call(c);
      expect(calls, row.command).toEqual([{ name: row.command, args: row.sent }]);
      expect(result, row.command).toEqual(row.result);
    }
  });

  it('covers 111 back-end commands', () => {
    const backEnd = new Set(rows.map((r) => r.command).filter((n) => !n.startsWith('plugin:')));
    // The rows above cover every command of the module but session_attach, which has its own test;
    // devview_show brings the preview back from under an overlay.
    expect(backEnd.size + 1).toBe(111);
  });

  it('hands the back end error text to the caller unchanged', async () => {
    fakeShell(() => new Error('session not found'));
    const c = await loadCommands();
    await expect(c.sessionWrite('nope', 'x')).rejects.toBe('session not found');
  });

  it('skips the call for an empty history request', async () => {
    const { calls } = fakeShell(() => []);
    const c = await loadCommands();
    expect(await c.historyPreviews([])).toEqual([]);
    expect(await c.historySessions([])).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('turns every channel message shape into bytes, in order', async () => {
    const { calls, channels } = fakeShell(() => null);
    const c = await loadCommands();
    const got: number[][] = [];
    await c.sessionAttach('s', (bytes) => got.push([...bytes]));
    expect(calls[0]?.name).toBe('session_attach');
    const sent = calls[0]?.args as { id: string; onOutput: { id: number } };
    expect(sent.id).toBe('s');
    expect(typeof sent.onOutput.id).toBe('number');
    const deliver = channels[0]!;
    deliver(new Uint8Array([1, 2]));
    deliver([3, 4]);
    deliver(new Uint8Array([5, 6]).buffer);
    deliver('ignored');
    expect(got).toEqual([
      [1, 2],
      [3, 4],
      [5, 6],
    ]);
  });
});

describe('command layer outside the window', () => {
  it('answers its default, refuses by wrapper name, or fails for lack of the shell', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const c = await loadCommands();
    for (const row of rows) {
      const outcome = row.call(c);
      switch (row.outside.kind) {
        case 'default':
          await expect(outcome, row.command).resolves.toEqual(row.outside.value);
          break;
        case 'refuse':
          await expect(outcome, row.command).rejects.toThrow(`${row.outside.name} is not supported over the mobile bridge`);
          break;
        case 'none':
          await expect(outcome, row.command).rejects.toThrow('the shell script interface is not available');
          break;
        case 'bridge':
          // Exercised against a real bridge server in bridge.test.ts; without its settings the
          // bridge refuses with its own text.
          await expect(outcome, row.command).rejects.toThrow('bridge config missing (window.__KORVANE_BRIDGE__)');
          break;
      }
    }
  });

  it('opens a URL itself in a new browsing context', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const c = await loadCommands();
    await c.openUrl('https://example.com');
    expect(open).toHaveBeenCalledWith('https://example.com', '_blank', 'noopener');
  });
});
