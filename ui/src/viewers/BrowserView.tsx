// The in-app browser of the browser plugin: an address bar, favourites and a stage under which
// the back end's native webview lies, kept exactly over the stage, hidden under overlays, and
// pictured by snapshots that stand in for it where a native view cannot be shown.
import { useEffect, useRef, useState } from 'react';
import {
  EVENTS,
  browserBack,
  browserClose,
  browserForward,
  browserHide,
  browserNavigate,
  browserOpen,
  browserReload,
  browserSetBounds,
  browserShow,
  browserSnapshot,
  inWindow,
  openUrl,
  readTextFile,
  subscribe,
  writeTextFile,
  type Bounds,
} from '../ipc';
import { useSessionStore } from '../store';
import { DEFAULT_PAGE, faviconOf, favouritesText, hostOf, parseFavourites, toggleFavourite, typedToAddress, type Favourite } from './browserAddress';
import './viewers.css';

const OPEN_SNAPSHOT_MS = 1500;
const NAV_SNAPSHOT_MS = 1200;
const RESYNC_MS = 500;

function stageBounds(el: HTMLElement | null): Bounds | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return null;
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

export function BrowserView({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const stage = useRef<HTMLDivElement>(null);
  const open = useRef(false);
  const snapTimer = useRef<number | null>(null);
  const [, setShown] = useState(DEFAULT_PAGE);
  const [field, setField] = useState(DEFAULT_PAGE);
  const [committed, setCommitted] = useState(DEFAULT_PAGE);
  const [favourites, setFavourites] = useState<Favourite[]>([]);
  const covered = useSessionStore((s) => s.overlayCount > 0 || s.overlayDetected);
  const favPath = `${cwd.replace(/\/+$/, '')}/bookmarks.json`;

  const setAll = (url: string) => {
    setShown(url);
    setField(url);
    setCommitted(url);
  };

  const snapshot = () => {
    const b = stageBounds(stage.current);
    if (!open.current || !b) return;
    browserSnapshot(b, window.devicePixelRatio || 1).then(
      (png) => useSessionStore.getState().setBrowserCover(sessionId, png),
      (err: unknown) => console.warn('[browser] snapshot failed', err),
    );
  };
  const snapshotIn = (ms: number) => {
    if (snapTimer.current !== null) window.clearTimeout(snapTimer.current);
    snapTimer.current = window.setTimeout(() => {
      snapTimer.current = null;
      snapshot();
    }, ms);
  };

  // Opening at the first frame where the stage has a size; closing when the view goes away.
  useEffect(() => {
    let frame = 0;
    const wait = () => {
      const b = stageBounds(stage.current);
      if (!b) {
        frame = requestAnimationFrame(wait);
        return;
      }
      open.current = true;
      void browserOpen(DEFAULT_PAGE, b).catch(() => undefined);
      snapshotIn(OPEN_SNAPSHOT_MS);
    };
    frame = requestAnimationFrame(wait);
    return () => {
      cancelAnimationFrame(frame);
      if (snapTimer.current !== null) window.clearTimeout(snapTimer.current);
      open.current = false;
      void browserClose().catch(() => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Keeping the webview over the stage: on resizes, on any scroll, and every 500 ms whatever.
  useEffect(() => {
    const sync = () => {
      const b = stageBounds(stage.current);
      if (open.current && b) void browserSetBounds(b).catch(() => undefined);
    };
    const ro = new ResizeObserver(sync);
    if (stage.current) ro.observe(stage.current);
    window.addEventListener('resize', sync);
    window.addEventListener('scroll', sync, true);
    const timer = window.setInterval(sync, RESYNC_MS);
    return () => {
      ro.disconnect();
      window.removeEventListener('resize', sync);
      window.removeEventListener('scroll', sync, true);
      window.clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    if (!open.current) return;
    if (covered) {
      void browserHide().catch(() => undefined);
      return;
    }
    const b = stageBounds(stage.current);
    if (b) void browserShow(b).catch(() => undefined);
  }, [covered]);

  useEffect(
    () =>
      subscribe<{ url?: unknown }>(EVENTS.browserNav, (p) => {
        if (typeof p?.url !== 'string') return;
        setAll(p.url);
        snapshotIn(NAV_SNAPSHOT_MS);
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  useEffect(() => {
    readTextFile(favPath).then(
      (t) => setFavourites(parseFavourites(t)),
      () => setFavourites([]),
    );
  }, [favPath]);

  const go = (typed: string) => {
    const url = typedToAddress(typed);
    setAll(url);
    void browserNavigate(url).catch(() => undefined);
  };
  const saveFavourites = (list: Favourite[]) => {
    setFavourites(list);
    void writeTextFile(favPath, favouritesText(list)).catch(() => undefined);
  };
  const starred = favourites.some((f) => f.url === committed);

  return (
    <div className="browser-view" data-session-id={sessionId}>
      <form
        className="browser-bar"
        onSubmit={(e) => {
          e.preventDefault();
          go(field);
        }}
      >
        <button type="button" title="戻る" onClick={() => void browserBack().catch(() => undefined)}>
          ‹
        </button>
        <button type="button" title="進む" onClick={() => void browserForward().catch(() => undefined)}>
          ›
        </button>
        <button type="button" title="再読み込み" onClick={() => void browserReload().catch(() => undefined)}>
          ⟳
        </button>
        <input
          className="browser-address"
          value={field}
          placeholder="URL か検索語を入力"
          spellCheck={false}
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => setField(e.target.value)}
        />
        <button
          type="button"
          title={starred ? 'お気に入りから削除' : 'お気に入りに追加'}
          onClick={() => saveFavourites(toggleFavourite(favourites, committed))}
        >
          {starred ? '★' : '☆'}
        </button>
        <button
          type="button"
          title="外部ブラウザで開く"
          onClick={() => {
            if (inWindow) void openUrl(committed).catch(() => undefined);
            else window.open(committed, '_blank', 'noopener');
          }}
        >
          ↗
        </button>
      </form>
      {favourites.length > 0 && (
        <div className="browser-favs">
          {favourites.map((f, i) => (
            <span key={`${f.url}-${i}`} className="browser-fav">
              <button type="button" title={`${f.name}\n${f.url}`} onClick={() => go(f.url)}>
                <img src={faviconOf(f.url)} alt="" width={14} height={14} onError={(e) => (e.currentTarget.style.visibility = 'hidden')} />
                {f.name.trim() || hostOf(f.url)}
              </button>
              <button type="button" title="削除" onClick={() => saveFavourites(favourites.filter((x) => x.url !== f.url))}>
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <div ref={stage} className="browser-stage" />
    </div>
  );
}

/// Where the native view cannot be shown (tiles), the last snapshot stands in for it.
export function BrowserCover({ sessionId }: { sessionId: string }) {
  const cover = useSessionStore((s) => s.browserCovers[sessionId]);
  return <div className="browser-cover">{cover ? <img src={cover} alt="" /> : null}</div>;
}
