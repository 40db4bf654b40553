// A workspace's HTML page in a sandboxed frame that can reach neither the network nor the host
// page: scripts run in an opaque origin, and a policy inserted ahead of the page's own markup
// allows no fetches, only inline code and data:/blob: images and media.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useFileWatch } from './useFileWatch';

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

export function ArtifactFrame({ path, onMessage }: { path: string; onMessage?: (m: ArtifactMessage) => void }) {
  const [html, setHtml] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const frame = useRef<HTMLIFrameElement>(null);
  // The token of the document the host set last, and whether what the frame posts is its own.
  const current = useRef({ token: '', ready: false });
  const handler = useRef(onMessage);
  handler.current = onMessage;

  useFileWatch(path, 2000, (r) => setHtml((old) => (r.kind === 'text' ? r.text : r.kind === 'missing' ? '' : old)));

  const doc = useMemo(() => {
    if (html === null) return null;
    const token = `${++documents}-${generation}-${Math.random().toString(36).slice(2)}`;
    return { token, srcDoc: withArtifactPolicy(html, token) };
  }, [html, generation]);
  useEffect(() => {
    if (doc) current.current = { token: doc.token, ready: true };
  }, [doc]);

  useEffect(() => {
    const onWindowMessage = (e: MessageEvent) => {
      const c = current.current;
      const data: unknown = e.data;
      const m = data && typeof data === 'object' ? (data as ArtifactMessage) : null;
      const type = typeof data === 'string' ? data : m?.type;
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
      if (!c.ready || typeof type !== 'string') return;
      handler.current?.(m ?? { type });
    };
    window.addEventListener('message', onWindowMessage);
    return () => window.removeEventListener('message', onWindowMessage);
  }, []);

  if (doc === null) return <div className="plugin-artifact plugin-wait">読み込み中…</div>;
  return (
    <iframe
      key={generation}
      ref={frame}
      className="plugin-artifact"
      title="artifact"
      sandbox="allow-scripts"
      srcDoc={doc.srcDoc}
    />
  );
}

