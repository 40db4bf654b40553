// One terminal emulator per open session, alive for as long as the session is open. Its element
// moves between the places that show it and an off-screen parking element; moving instead of
// re-creating keeps the scroll-back, the selection and the single output stream.
import { Terminal, type IDisposable } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { clipboardWriteText, sessionAttach, sessionResize, sessionWrite, writeTextFile } from '../ipc';
import { terminalTheme, useSessionStore, useSettings, type TerminalThemeId } from '../store';
import { CopyDebugLog, describeTarget } from './copyDebugLog';
import { restCursorBlink } from './cursorRest';
import { classifyKey } from './keys';
import { tracker } from './typedLines';
import { Feeder } from './feeder';
import { deferViewportSync } from './viewportSync';
import { skipIdleSelectionRedraws } from './selectionRedraw';
import { DrawHold, type SyncMode } from './drawHold';
import { FitQueue } from './fitQueue';

export const FONT_FAMILY = 'ui-monospace, SFMono-Regular, "SF Mono", Menlo, Monaco, Consolas, "Noto Sans Mono CJK JP", monospace';
export const THUMB_COLS = 120;
export const THUMB_ROWS = 30;
export const MODE_RESIZE_DELAY_MS = 450;

export interface BufferLines {
  count: number;
  at(i: number): string;
}

export interface HostedTerminal {
  term: Terminal;
  fit: FitAddon;
  wrapper: HTMLDivElement;
  inputSub: IDisposable;
  modeMain: boolean;
  /// Everything the entry owns, released by dispose.
  disposables: IDisposable[];
  /// Whether the GPU renderer is drawing (false after a lost context or a failed load).
  webgl: boolean;
  /// Output bytes received from the session, those the emulator has parsed, and when it last
  /// finished a slice (page clock); received minus parsed is what still waits to be parsed.
  receivedBytes: number;
  parsedBytes: number;
  lastParsedAt: number;
  /// Holds drawing back while output waits (none when the emulator lacks the mode's state).
  hold: DrawHold | null;
}

export const copyDebug = new CopyDebugLog({
  write: writeTextFile,
  schedule: (fn, ms) => void setTimeout(fn, ms),
  now: () => new Date(),
  console,
});

// Written ahead of each slice: its callback runs in the emulator's write task just before the
// slice is parsed, which tells the feeder when parsing began.
const NOTHING = new Uint8Array(0);

const feeder: Feeder<HostedTerminal> = new Feeder<HostedTerminal>(
  (entry, slice, begun, done) => {
    entry.hold?.before(feeder.waiting(entry) > 0, slice.length);
    entry.term.write(NOTHING, begun);
    entry.term.write(slice, () => {
      entry.parsedBytes += slice.length;
      entry.lastParsedAt = performance.now();
      entry.hold?.after(slice, feeder.waiting(entry) > 0);
      done();
    });
  },
  // A thumbnail's terminal is kept off screen; only its text is read, every 900 ms.
  (entry) => entry.modeMain,
);

/// The emulator's synchronized-output mode, read afresh each time (a terminal reset replaces the
/// modes); null when the emulator does not have the shape this relies on.
function syncMode(term: Terminal): SyncMode | null {
  const core = (term as unknown as { _core?: { coreService?: { decPrivateModes?: { synchronizedOutput?: unknown } } } })._core;
  if (typeof core?.coreService?.decPrivateModes?.synchronizedOutput !== 'boolean') return null;
  const modes = () => core.coreService?.decPrivateModes as { synchronizedOutput: boolean };
  return {
    get: () => modes().synchronizedOutput,
    set: (on) => {
      modes().synchronizedOutput = on;
      // What was held back is drawn in the next frame.
      if (!on) term.refresh(0, term.rows - 1);
    },
  };
}

/// Measures the printable ASCII characters for the emulator's DOM renderer ahead of need. It
/// measures each character the first time it draws it, by reading an element's width, and the
/// first screen of a flood drew all of them in one frame, each read a layout of the rows it had
/// drawn so far, and that redraw held the page's thread for a long frame (bench/window_bench's
/// largest gap between frames of the flood). Measured ahead, in a task of their own, they take
/// about 16 ms. The GPU renderer and an emulator of another shape need nothing.
function measureCharacters(term: Terminal): void {
  type Renderer = { _widthCache?: { get?: unknown } };
  const renderer = (term as unknown as { _core?: { _renderService?: { _renderer?: { value?: Renderer } } } })._core?._renderService?._renderer?.value;
  const cache = renderer?._widthCache;
  if (!cache || typeof cache.get !== 'function') return;
  const get = cache.get as (c: string, bold: boolean, italic: boolean) => number;
  for (let c = 0x20; c < 0x7f; c++) get.call(cache, String.fromCharCode(c), false, false);
}

function createPark(): HTMLDivElement {
  const park = document.createElement('div');
  park.id = 'term-park';
  park.setAttribute('style', 'position:absolute;left:-99999px;top:-99999px;width:960px;height:420px;overflow:hidden;pointer-events:none;');
  document.body.appendChild(park);
  return park;
}

const park = createPark();
const registry = new Map<string, HostedTerminal>();
const resizeTimers = new Map<string, ReturnType<typeof setTimeout>>();

function themeColors(id: TerminalThemeId) {
  const t = terminalTheme(id);
  return { background: t.background, foreground: t.foreground, cursor: t.cursor, selectionBackground: t.selectionBackground };
}

function sendSize(id: string, term: Terminal): void {
  // A refused resize leaves the terminal at its local size; the next fit tries again.
  sessionResize(id, term.cols, term.rows).catch(() => undefined);
}

let gpuVerdict: boolean | null = null;

/// Whether WebGL here runs on a real GPU. A software rasteriser (SwiftShader, llvmpipe: a
/// machine without GPU, Xvfb, a headless browser) draws the terminal slower than the DOM
/// renderer does: in headless chromium it cut live output to about a quarter
/// (tests/e2e/terminal.bench.mjs). The window's WebKit hides the renderer's name, so there the
/// shell says what it found.
export function hardwareWebgl(): boolean {
  if (gpuVerdict !== null) return gpuVerdict;
  if ((window as { __KORVANE_GL__?: string }).__KORVANE_GL__ === 'software') return (gpuVerdict = false);
  try {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (!gl) return (gpuVerdict = false);
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    gpuVerdict = !/swiftshader|llvmpipe|softpipe|software/i.test(renderer);
  } catch {
    gpuVerdict = false;
  }
  return gpuVerdict;
}

// The GPU renderer is a chunk of its own, loaded once and only where a real GPU draws.
let webglAddon: Promise<typeof import('@xterm/addon-webgl')> | null = null;

function loadWebgl(id: string, entry: HostedTerminal): void {
  if (!hardwareWebgl()) return;
  (webglAddon ??= import('@xterm/addon-webgl')).then(
    ({ WebglAddon }) => {
      // A terminal disposed while the chunk loaded keeps the renderer it had.
      if (registry.get(id) === entry) startWebgl(entry, WebglAddon);
    },
    () => (entry.webgl = false),
  );
}

function startWebgl(entry: HostedTerminal, WebglAddon: typeof import('@xterm/addon-webgl').WebglAddon): void {
  try {
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => {
      // The GPU took the context away (driver reset, too many contexts): drop to the DOM
      // renderer, which needs no context, and redraw.
      entry.webgl = false;
      webgl.dispose();
      entry.term.refresh(0, entry.term.rows - 1);
    });
    entry.term.loadAddon(webgl);
    entry.disposables.push(webgl);
    entry.webgl = true;
  } catch {
    // No WebGL2 here: the emulator's default renderer draws instead.
    entry.webgl = false;
  }
}

async function copySelection(text: string): Promise<void> {
  copyDebug.log(`⌘C: writing ${text.length} chars via plugin + navigator`);
  await Promise.all([
    clipboardWriteText(text).then(
      () => copyDebug.log('⌘C: plugin writeText OK'),
      (e: unknown) => copyDebug.log(`⌘C: plugin writeText FAILED: ${String(e)}`),
    ),
    (async () => navigator.clipboard.writeText(text))().then(
      () => copyDebug.log('⌘C: navigator writeText OK'),
      (e: unknown) => copyDebug.log(`⌘C: navigator writeText FAILED: ${String(e)}`),
    ),
  ]);
}

async function pasteInto(term: Terminal): Promise<void> {
  try {
    const text = await navigator.clipboard.readText();
    // paste() applies bracketed paste and hands the text to onData, so it travels like typing.
    if (text) term.paste(text);
  } catch (e) {
    copyDebug.log(`paste FAILED: ${String(e)}`);
  }
}

function installKeyHandler(term: Terminal): void {
  term.attachCustomKeyEventHandler((ev) => {
    const cmd = ev.ctrlKey || ev.metaKey;
    if (ev.type === 'keydown' && cmd) {
      copyDebug.log(`xterm customKeyHandler key=${ev.key} hasSelection=${term.hasSelection()} selLen=${term.getSelection().length}`);
    }
    const officeOpen = document.querySelector('.vo-overlay') !== null;
    switch (classifyKey(ev, term.hasSelection(), officeOpen)) {
      case 'office-navigate': {
        ev.preventDefault();
        ev.stopPropagation();
        const marked = ev as KeyboardEvent & { __korvaneOfficeHandled?: boolean };
        if (!marked.__korvaneOfficeHandled) {
          window.dispatchEvent(new CustomEvent('korvane:office-navigate', { detail: { key: ev.key } }));
        }
        return false;
      }
      case 'copy':
        ev.preventDefault();
        void copySelection(term.getSelection());
        return false;
      case 'paste':
        ev.preventDefault();
        void pasteInto(term);
        return false;
      case 'swallow':
        return false;
      case 'emulator':
        return true;
    }
  });
}

/// The registry entry of a session, creating its terminal on first need.
export function ensure(id: string): HostedTerminal {
  const existing = registry.get(id);
  if (existing) return existing;

  const settings = useSettings.getState();
  const term = new Terminal({
    fontFamily: FONT_FAMILY,
    fontSize: settings.terminalFontSize,
    scrollback: 5000,
    cursorBlink: true,
    macOptionClickForcesSelection: true,
    theme: themeColors(settings.terminalTheme),
  });
  const fit = new FitAddon();
  term.loadAddon(fit);

  const wrapper = document.createElement('div');
  wrapper.className = 'term-wrapper is-thumb';
  wrapper.setAttribute('style', 'width:100%;height:100%;');
  wrapper.dataset.sessionId = id;
  park.appendChild(wrapper);
  term.open(wrapper);

  const entry: HostedTerminal = {
    term,
    fit,
    wrapper,
    inputSub: { dispose: () => undefined },
    modeMain: false,
    disposables: [fit],
    webgl: false,
    receivedBytes: 0,
    parsedBytes: 0,
    lastParsedAt: 0,
    hold: null,
  };
  const mode = syncMode(term);
  if (mode) {
    const hold = new DrawHold(mode);
    entry.hold = hold;
    entry.disposables.push(
      term.onRender(() => hold.rendered()),
      { dispose: () => hold.dispose() },
    );
  }
  // Diagnostics: the entry is reachable from its element, for the developer tools and the
  // browser tests.
  (wrapper as HTMLDivElement & { __korvane?: HostedTerminal }).__korvane = entry;
  const viewportSync = deferViewportSync(term);
  if (viewportSync) entry.disposables.push(viewportSync);
  const selectionRedraws = skipIdleSelectionRedraws(term);
  if (selectionRedraws) entry.disposables.push(selectionRedraws);
  loadWebgl(id, entry);
  installKeyHandler(term);
  entry.disposables.push(restCursorBlink(term));

  entry.disposables.push(term.onSelectionChange(() => copyDebug.log(`selection change len=${term.getSelection().length}`)));
  const onMouseDown = (e: MouseEvent) =>
    copyDebug.log(`mousedown button=${e.button} alt=${e.altKey} shift=${e.shiftKey} meta=${e.metaKey} mouseTrackingMode=${term.modes.mouseTrackingMode}`);
  wrapper.addEventListener('mousedown', onMouseDown, true);
  entry.disposables.push({ dispose: () => wrapper.removeEventListener('mousedown', onMouseDown, true) });

  entry.inputSub = term.onData((data) => {
    tracker.feed(id, data);
    // A failed write surfaces as an unhandled rejection, which the copy-debug log records.
    void sessionWrite(id, data, 'human');
  });

  const textarea = term.textarea;
  if (textarea) {
    const onFocus = () => useSessionStore.getState().setFocused(id);
    textarea.addEventListener('focus', onFocus);
    entry.disposables.push({ dispose: () => textarea.removeEventListener('focus', onFocus) });
  }

  registry.set(id, entry);
  // The back end sends the replay buffer first and then every new chunk, without gap or
  // duplicate, so a terminal created late still shows the recent history.
  // The promise settles once the bytes are parsed, so the shell sends more only then and a
  // busy page holds back a fast program instead of piling output into xterm's own queue.
  sessionAttach(id, (bytes) => {
    if (registry.get(id) !== entry || bytes.length === 0) return;
    entry.receivedBytes += bytes.length;
    // Handed over in arrival order; the feeder slices it and takes turns with the other terminals.
    return feeder.push(entry, bytes);
  }).catch((e: unknown) => console.warn('[korvane] session_attach failed', id, e));
  return entry;
}

/// Fits a main terminal to its box and tells the program. A box taken out of the layout (the
/// terminal area under a fullscreen viewer) has no size to fit to: the program keeps its size
/// until the area is shown again, when the box's resize fits it.
function fitAndSend(id: string, entry: HostedTerminal): void {
  if (entry.wrapper.getClientRects().length === 0) return;
  entry.fit.fit();
  sendSize(id, entry.term);
}

/// Brings a terminal to the size of its place: a main one to its box, a thumbnail's to the fixed
/// thumbnail size. The emulator changes nothing when the size is the same.
function fitToPlace(id: string): void {
  const entry = registry.get(id);
  if (!entry) return;
  if (entry.modeMain) {
    // Parked while waiting (its pane went away): the next place fits it.
    if (entry.wrapper.parentElement !== park) fitAndSend(id, entry);
    return;
  }
  entry.term.resize(THUMB_COLS, THUMB_ROWS);
  sendSize(id, entry.term);
}

// Fits after a layout change wait for the frame that shows it and go one terminal per task.
const fits = new FitQueue<string>(fitToPlace);

export function setMode(id: string, isMain: boolean): void {
  const entry = registry.get(id);
  if (!entry) return;
  entry.modeMain = isMain;
  entry.wrapper.classList.toggle('is-main', isMain);
  entry.wrapper.classList.toggle('is-thumb', !isMain);
  const pending = resizeTimers.get(id);
  if (pending) clearTimeout(pending);
  // Debounced: every resize makes the agent redraw its screen, and layouts switch in bursts.
  resizeTimers.set(
    id,
    setTimeout(() => {
      resizeTimers.delete(id);
      if (registry.get(id) === entry) fits.request(id);
    }, MODE_RESIZE_DELAY_MS),
  );
}

/// Shows the session's terminal in `element`; answers the function that releases it.
export function host(id: string, element: HTMLElement, isMain: boolean): () => void {
  const entry = ensure(id);
  if (entry.wrapper.parentElement !== element) {
    element.appendChild(entry.wrapper);
    // The renderer drew into a detached or hidden box; repaint in the new place.
    entry.term.refresh(0, entry.term.rows - 1);
  }
  setMode(id, isMain);
  // Measured the first time (later showings find them measured), in a task of its own: not in
  // the frame that shows the pane.
  if (isMain) setTimeout(() => registry.get(id) === entry && measureCharacters(entry.term), 0);
  const observer = new ResizeObserver(() => {
    if (entry.modeMain && registry.get(id) === entry) fits.request(id);
  });
  observer.observe(element);
  return () => {
    observer.disconnect();
    if (entry.wrapper.parentElement === element) park.appendChild(entry.wrapper);
  };
}

export function focus(id: string): void {
  registry.get(id)?.term.focus();
}

export function fitMain(id: string): void {
  const entry = registry.get(id);
  if (!entry || !entry.modeMain) return;
  fits.request(id);
}

export function scroll(id: string, amount: number, unit: 'line' | 'page'): void {
  const term = registry.get(id)?.term;
  if (!term) return;
  if (unit === 'line') term.scrollLines(amount);
  else term.scrollPages(amount);
}

export function dispose(id: string): void {
  const entry = registry.get(id);
  if (!entry) return;
  registry.delete(id);
  feeder.drop(entry);
  fits.drop(id);
  const pending = resizeTimers.get(id);
  if (pending) clearTimeout(pending);
  resizeTimers.delete(id);
  entry.inputSub.dispose();
  for (const d of entry.disposables.reverse()) d.dispose();
  entry.term.dispose();
  entry.wrapper.remove();
  tracker.forget(id);
}

/// The session's buffer as text, a line at a time: `count` lines, `at(i)` line i (0 the top of
/// the scroll-back). Each line becomes text only when asked for. The terminal is created when
/// there is none yet, so a session never shown large still has its lines.
export function bufferLines(id: string): BufferLines {
  const buf = ensure(id).term.buffer.active;
  return { count: buf.length, at: (i) => buf.getLine(i)?.translateToString(true) ?? '' };
}

export function entryOf(id: string): HostedTerminal | undefined {
  return registry.get(id);
}

export function hostedIds(): string[] {
  return [...registry.keys()];
}

// Settings follow: colours and size of every open terminal track the settings store.
useSettings.subscribe((next, prev) => {
  if (next.terminalTheme !== prev.terminalTheme) {
    for (const e of registry.values()) e.term.options.theme = themeColors(next.terminalTheme);
  }
  if (next.terminalFontSize !== prev.terminalFontSize) {
    for (const [id, e] of registry) {
      e.term.options.fontSize = next.terminalFontSize;
      if (e.modeMain) fits.request(id);
    }
  }
});

// Page-wide loggers of the copy path.
window.addEventListener(
  'keydown',
  (e) => {
    if (!(e.metaKey || e.ctrlKey) && e.key.toLowerCase() !== 'c') return;
    copyDebug.log(
      `window keydown key=${e.key} meta=${e.metaKey} ctrl=${e.ctrlKey} alt=${e.altKey} defaultPrevented=${e.defaultPrevented} target=${describeTarget(e.target)} active=${describeTarget(document.activeElement)}`,
    );
  },
  true,
);
document.addEventListener('copy', (e) => copyDebug.log(`document copy event target=${describeTarget(e.target)}`), true);
window.addEventListener('unhandledrejection', (e) => copyDebug.log(`unhandledrejection: ${String(e.reason)}`));
copyDebug.log('copy-debug installed');
