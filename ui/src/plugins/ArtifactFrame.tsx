// A workspace's HTML page in a sandboxed frame that can reach neither the network nor the host
// page: scripts run in an opaque origin, and a policy inserted ahead of the page's own markup
// allows no fetches, only inline code and data:/blob: images and media.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { EVENTS, inWindow, readFileDataUrl, readPdfPages, subscribe } from '../ipc';
import { useMediaOverlay, useSessionStore } from '../store';
import { DROP_REPEAT_MS, hits } from '../common/fileDrop';
import { useFileWatch } from './useFileWatch';
import { typePrompt } from './promptTyper';
import { chat, isConversation, type ChatMessage, type ChatSession } from './chat';
import {
  ARTIFACT_REFRESH_PROMPT,
  FOCUS_RELAY,
  conversationMessages,
  createChatGate,
  droppedRecords,
  familyOf,
  filesMessages,
  viewerItems,
} from './artifactBridge';
import { useLatest } from '../common/useLatest';

export const ARTIFACT_POLICY =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:; font-src data:";

export const LEAVING_MESSAGE = 'korvane:frame-leaving';
/// Escape pressed inside the page: the key stays in the frame's document, so the frame says so.
export const ESCAPE_MESSAGE = 'korvane:frame-escape';

/// The page with the policy as its document's first element (after a doctype, which is no
/// element), then a script that tells the host, with this document's token, when the document
/// goes away, and when Escape is pressed in it. The host replaces documents itself; a leaving of the current one is the page
/// navigating on its own, and it comes before anything the next document can post.
export function withArtifactPolicy(html: string, token = ''): string {
  const head =
    `<meta http-equiv="Content-Security-Policy" content="${ARTIFACT_POLICY}">` +
    `<script>addEventListener('pagehide',function(){parent.postMessage({type:'${LEAVING_MESSAGE}',token:'${token}'},'*')});` +
    `addEventListener('keydown',function(e){if(e.key==='Escape')parent.postMessage({type:'${ESCAPE_MESSAGE}'},'*')},true)</script>`;
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  return doctype ? `${doctype[0]}${head}${html.slice(doctype[0].length)}` : `${head}${html}`;
}

let documents = 0;

export interface ArtifactMessage {
  type: string;
  [key: string]: unknown;
}

export interface ArtifactFrameProps {
  /// The page file, absolute.
  path: string;
  /// The plugin session whose bridge the page talks to; without one only `onMessage` hears it.
  session?: ChatSession;
  onMessage?: (m: ArtifactMessage) => void;
}

/// The plugin session of the view around a frame, for frames placed without one.
export const ArtifactSession = createContext<ChatSession | null>(null);

const folderOfPath = (p: string) => p.slice(0, Math.max(0, p.lastIndexOf('/')));

export function ArtifactFrame({ path, session: given, onMessage }: ArtifactFrameProps) {
  const around = useContext(ArtifactSession);
  const session = given ?? around ?? undefined;
  // null until the first read; false after a failed one.
  const [html, setHtml] = useState<string | null | false>(null);
  const [generation, setGeneration] = useState(0);
  const [loading, setLoading] = useState(false);
  const frame = useRef<HTMLIFrameElement>(null);
  // The token of the document the host set last, and whether what the frame posts is its own.
  const current = useRef({ token: '', ready: false });
  const handler = useLatest(onMessage);
  const sessionRef = useLatest(session);
  const thread = useRef<ChatMessage[]>([]);
  const gate = useMemo(() => createChatGate(() => Date.now()), []);

  useFileWatch(path, 2000, (r) => setHtml(r.kind === 'text' ? r.text : false));

  const post = (messages: object[]) => {
    const w = frame.current?.contentWindow;
    if (!w || !current.current.ready) return;
    for (const m of messages) {
      try {
        w.postMessage(m, '*');
      } catch {
        // A frame that is going away takes nothing.
      }
    }
  };
  const postRef = useRef(post);
  postRef.current = post;
  const sendConversation = () => postRef.current(conversationMessages(thread.current));

  // The conversation goes to the page each time it is read, changed or not.
  const conversation = session ? `${folderOfPath(path)}/assistant.json` : null;
  useFileWatch(conversation, 2000, (r) => {
    thread.current = [];
    if (r.kind === 'text') {
      try {
        const v: unknown = JSON.parse(r.text);
        if (isConversation(v)) thread.current = v;
      } catch {
        // Read as the empty conversation.
      }
    }
    sendConversation();
  });

  const doc = useMemo(() => {
    if (html === null || html === false) return null;
    if (html === '') return { token: '', srcDoc: '' };
    const token = `${++documents}-${generation}-${Math.random().toString(36).slice(2)}`;
    return { token, srcDoc: withArtifactPolicy(`${html}${FOCUS_RELAY}`, token) };
  }, [html, generation]);
  // Before the new document can run: its first message must already count as its own.
  useLayoutEffect(() => {
    if (doc) current.current = { token: doc.token, ready: true };
  }, [doc]);

  useEffect(() => {
    const onWindowMessage = (e: MessageEvent) => {
      const c = current.current;
      const data: unknown = e.data;
      const m = data && typeof data === 'object' ? (data as ArtifactMessage) : null;
      const type = m?.type;
      // A document that is going away posts with no source window any more: its leaving is
      // recognised by its token, which only that document was given.
      if (type === LEAVING_MESSAGE) {
        if (m?.token === c.token && c.ready) {
          // The page went somewhere the host did not send it: what it posts now is not the
          // page's own. Put the page back in a fresh frame.
          c.ready = false;
          setGeneration((g) => g + 1);
        }
        return;
      }
      if (!frame.current || e.source !== frame.current.contentWindow) return;
      if (!c.ready || !m || typeof type !== 'string') return;
      handler.current?.(m);
      const s = sessionRef.current;
      if (!s) return;
      switch (familyOf(type)) {
        case 'blur':
          frame.current.blur();
          window.focus();
          (document.activeElement as HTMLElement | null)?.blur?.();
          break;
        case 'focus':
          frame.current.focus();
          break;
        case 'open-viewer':
          useMediaOverlay.getState().openMedia(viewerItems(m));
          break;
        case 'ready':
          sendConversation();
          break;
        case 'chat': {
          const text = gate(m.text);
          if (text) void chat.sendChatRequest(s, text).catch((err: unknown) => console.warn('[plugin-chat] request from a page failed', err));
          break;
        }
        case 'refresh':
          void typePrompt(s.id, ARTIFACT_REFRESH_PROMPT);
          break;
        default:
      }
    };
    window.addEventListener('message', onWindowMessage);
    return () => window.removeEventListener('message', onWindowMessage);
  }, [gate, handler, sessionRef]);

  // ⌘F / Ctrl+F while this plugin session is the main one sends the keys into the page.
  const sessionId = session?.id;
  useEffect(() => {
    if (!sessionId) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'f') return;
      if (useSessionStore.getState().mainId !== sessionId || !frame.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      frame.current.focus();
      frame.current.contentWindow?.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [sessionId]);

  // Files dragged from the desktop: the highlight state, and the dropped files, to the page
  // under the pointer only.
  useEffect(() => {
    if (!sessionId || !inWindow) return;
    let lastDrop = -Infinity;
    let live = true;
    const inside = (p: DragPayload | null) => {
      const el = frame.current;
      const x = Number(p?.position?.x);
      const y = Number(p?.position?.y);
      if (!el || !Number.isFinite(x) || !Number.isFinite(y)) return false;
      return hits(el.getBoundingClientRect(), x, y, window.devicePixelRatio || 1);
    };
    const drag = (state: 'over' | 'none') => postRef.current([{ type: 'korvane:drag', state }]);
    const onDrop = async (p: DragPayload | null) => {
      drag('none');
      const now = performance.now();
      if (!inside(p) || now - lastDrop < DROP_REPEAT_MS) return;
      lastDrop = now;
      const paths = Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
      setLoading(true);
      const records = await droppedRecords(paths, { pdfPages: readPdfPages, dataUrl: readFileDataUrl });
      if (!live) return;
      setLoading(false);
      if (!records.length) return;
      useMediaOverlay.getState().openMedia(records.filter((r) => r.mime.startsWith('image/')).map((r) => ({ name: r.name, src: r.dataUrl })));
      postRef.current(filesMessages(records));
    };
    const offs = [
      subscribe<DragPayload | null>(EVENTS.dragEnter, (p) => drag(inside(p) ? 'over' : 'none')),
      subscribe<DragPayload | null>(EVENTS.dragOver, (p) => drag(inside(p) ? 'over' : 'none')),
      subscribe(EVENTS.dragLeave, () => drag('none')),
      subscribe<DragPayload | null>(EVENTS.dragDrop, (p) => void onDrop(p)),
    ];
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [sessionId]);

  if (html === false) {
    return (
      <div className="plugin-artifact-missing">
        アーティファクトを読み込めませんでした。上の入力欄で 「グラフにして」などと頼むと <code>./artifact.html</code> を 作り直せます。
      </div>
    );
  }
  return (
    <div className="plugin-artifact-box">
      {doc && (
        // One element per document: a changed page gets a fresh frame, never a srcdoc swap
        // in a frame whose previous load may still be under way.
        <iframe
          key={`${generation}:${doc.token}`}
          ref={frame}
          className="plugin-artifact"
          title="Plugin artifact"
          sandbox="allow-scripts"
          srcDoc={doc.srcDoc}
          onLoad={sendConversation}
        />
      )}
      {loading && (
        <div className="plugin-artifact-loading">
          <span className="plugin-spinner" /> ファイルを読み込み中…
        </div>
      )}
    </div>
  );
}

interface DragPayload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}
