// The message contract between an artifact page and the interface. Pages are written by agents
// against these types, so every alias a template ever taught stays accepted.
import type { DroppedFile } from '../ipc';
import type { ChatMessage } from './chat';

export const ARTIFACT_REFRESH_PROMPT =
  'CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。質問・選択肢は出さないこと。';

export type BridgeFamily = 'chat' | 'refresh' | 'ready' | 'open-viewer' | 'blur' | 'focus';

const FAMILIES: Record<string, BridgeFamily> = {
  'korvane:chat-send': 'chat',
  'korvane:user-message': 'chat',
  'korvane:chat': 'chat',
  'korvane:send': 'chat',
  'korvane:assistant': 'chat',
  assistant: 'chat',
  'chat-send': 'chat',
  'user-message': 'chat',
  'korvane:refresh': 'refresh',
  refresh: 'refresh',
  'korvane:ready': 'ready',
  ready: 'ready',
  'korvane:open-viewer': 'open-viewer',
  'open-viewer': 'open-viewer',
  'korvane:view': 'open-viewer',
  'korvane:blur': 'blur',
  'korvane:focus': 'focus',
};

export function familyOf(type: string): BridgeFamily | null {
  return Object.prototype.hasOwnProperty.call(FAMILIES, type) ? FAMILIES[type]! : null;
}

/// Whether the host may show an address that a page hands it: only a picture, video or sound
/// the page holds itself as a data: address. The page has no network and no files of its own,
/// and the viewer would load any other address in the interface's page, so a web address, a
/// file or preview address, a path (relative or not) and every other scheme are refused before
/// anything is loaded. The address must start with the scheme itself: the URL parser's
/// trimming of spaces and control characters could otherwise make a different scheme of it.
export function pageOwnMedia(src: string): boolean {
  return /^data:(image|video|audio)\/[\w.+-]+[;,]/i.test(src);
}

/// The images a page asks to show: `files`, else `images`; each named (or numbered) with the
/// first address it has. Elements without one, or with one the page does not hold itself, are
/// dropped.
export function viewerItems(m: Record<string, unknown>): { name: string; src: string }[] {
  const list = Array.isArray(m.files) ? m.files : Array.isArray(m.images) ? m.images : [];
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return list
    .map((raw: unknown, i) => {
      const e = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {};
      return { name: text(e.name) || `画像 ${i + 1}`, src: text(e.dataUrl) || text(e.src) || text(e.url) };
    })
    .filter((e) => pageOwnMedia(e.src));
}

export const CHAT_REPEAT_MS = 2500;

/// One frame's chat requests: blank ones and a repeat of the last accepted one within 2.5 s are
/// dropped (pages often post the same request under two type names).
export function createChatGate(now: () => number) {
  let last: { text: string; at: number } | null = null;
  return (raw: unknown): string | null => {
    const text = typeof raw === 'string' ? raw.trim() : '';
    if (!text) return null;
    const t = now();
    if (last && last.text === text && t - last.at < CHAT_REPEAT_MS) return null;
    last = { text, at: t };
    return text;
  };
}

export function conversationMessages(thread: ChatMessage[]): object[] {
  return [
    { source: 'korvane-host', type: 'assistant', thread },
    { type: 'korvane:messages', messages: thread },
  ];
}

export function filesMessages(files: DroppedFile[]): object[] {
  return [
    { type: 'korvane:files', files },
    { source: 'korvane-host', type: 'files', files },
  ];
}

/// Appended to every page: Escape hands the keyboard back to the interface, a pointer press
/// inside takes it (presses in a frame never reach the interface document).
export const FOCUS_RELAY =
  "<script>(function(){function p(t){try{parent.postMessage({type:t},'*')}catch(e){}}" +
  "document.addEventListener('keydown',function(e){if(e.key==='Escape')p('korvane:blur')},true);" +
  "document.addEventListener('pointerdown',function(){p('korvane:focus')},true)})()</script>";

export interface DropDeps {
  pdfPages(path: string): Promise<string[]>;
  dataUrl(path: string): Promise<DroppedFile>;
}

const baseName = (p: string) => p.split('/').filter(Boolean).pop() ?? '';

/// The records of dropped paths, in order: a PDF gives one PNG per page, any other file itself.
/// A file that cannot be read is skipped.
export async function droppedRecords(paths: string[], d: DropDeps): Promise<DroppedFile[]> {
  const out: DroppedFile[] = [];
  for (const path of paths) {
    try {
      if (/\.pdf$/i.test(path)) {
        const name = baseName(path) || 'document.pdf';
        const pages = await d.pdfPages(path);
        pages.forEach((dataUrl, i) => out.push({ name: `${name} (p${i + 1}/${pages.length})`, mime: 'image/png', size: 0, dataUrl }));
      } else {
        out.push(await d.dataUrl(path));
      }
    } catch (err) {
      console.warn('[plugin] skip dropped file', path, err);
    }
  }
  return out;
}
