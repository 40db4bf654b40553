// The Chrome preview beside a session that drives the desktop Chrome: a live picture of the
// Chrome window (the shared capture, every 3 s) with the window's tabs, in the session's pane.
import { useEffect, useState } from 'react';
import { activateChromeTab, focusChrome, listChromeWindows, type ChromeWindowInfo } from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import { subscribeCapture, type CaptureView } from './chromeCapture';
import { BOXES, layoutTitle, movedBox, nextLayout, readBox, resizedBox, writeBox } from './layout';
import './viewers.css';

const BOX = BOXES.cic;
export const WINDOW_LIST_PERIOD_MS = 4000;

function drag(e: React.MouseEvent, move: (dx: number, dy: number) => void, end: () => void): void {
  e.preventDefault();
  const x0 = e.clientX;
  const y0 = e.clientY;
  const onMove = (ev: MouseEvent) => move(ev.clientX - x0, ev.clientY - y0);
  const onUp = () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
    end();
  };
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
}

/// The subscriber's view of the shared capture of `windowId` (the topmost window without one).
export function useChromeCapture(windowId: number | null | undefined): CaptureView {
  const [view, setView] = useState<CaptureView>({ shot: null, error: null });
  useEffect(() => {
    const sub = subscribeCapture(windowId, setView);
    setView(sub.view);
    return sub.unsubscribe;
  }, [windowId]);
  return view;
}

export function tabLabel(t: { title: string; url: string; index: number }): string {
  return t.title || t.url || `tab ${t.index}`;
}

export function ChromePreview({ sessionId }: { sessionId: string }) {
  const layout = useSessionStore((s) => s.cicLayouts[sessionId] ?? 'floating');
  const windowId = useSessionStore((s) => s.chromeWindowIds[sessionId]);
  const ratios = useSessionStore((s) => s.splitRatios);
  const { shot, error } = useChromeCapture(windowId);
  const [windows, setWindows] = useState<ChromeWindowInfo[]>([]);
  const [box, setBox] = useState(() => readBox(BOX));

  useEffect(() => {
    let live = true;
    const load = () =>
      listChromeWindows().then(
        (list) => live && setWindows(list),
        () => undefined,
      );
    void load();
    const t = setInterval(() => void load(), WINDOW_LIST_PERIOD_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, []);

  const shown = windows.find((w) => w.id === windowId) ?? windows[0];
  const store = useSessionStore.getState;
  const floating = layout === 'floating';
  const style: React.CSSProperties =
    layout === 'floating'
      ? { right: box.right, top: box.top, width: box.width, height: box.height }
      : layout === 'split-right'
        ? { right: 0, top: 0, bottom: 0, width: `${ratios.right * 100}%` }
        : layout === 'split-bottom'
          ? { left: 0, right: 0, bottom: 0, height: `${ratios.bottom * 100}%` }
          : {};
  const headerPress = (e: React.MouseEvent) => {
    if (!floating || (e.target as Element).closest('button')) return;
    const start = box;
    let last = start;
    drag(
      e,
      (dx, dy) => setBox((last = movedBox(start, dx, dy))),
      () => writeBox(BOX, last),
    );
  };
  const gripPress = (e: React.MouseEvent) => {
    e.stopPropagation();
    const start = box;
    let last = start;
    drag(
      e,
      (dx, dy) => setBox((last = resizedBox(start, dx, dy, BOX))),
      () => writeBox(BOX, last),
    );
  };
  const splitPress = (e: React.MouseEvent) => {
    e.stopPropagation();
    const body = (e.currentTarget as HTMLElement).closest('.pane-body') ?? document.querySelector('.pane-body');
    const r = body?.getBoundingClientRect() ?? { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
    const side = layout === 'split-right' ? 'right' : 'bottom';
    const x0 = e.clientX;
    const y0 = e.clientY;
    drag(
      e,
      (dx, dy) => store().setSplitRatio(side, side === 'right' ? (r.left + r.width - (x0 + dx)) / r.width : (r.top + r.height - (y0 + dy)) / r.height),
      () => undefined,
    );
  };
  const front = () => void focusChrome(null).catch(() => undefined);

  return (
    <div className={`cic-preview layout-${layout}`} data-session-id={sessionId} style={style}>
      <div
        className="cic-header"
        title={floating ? 'ドラッグで移動 / ダブルクリックで Chrome を前面に' : 'ダブルクリックで Chrome を前面に'}
        onMouseDown={headerPress}
        onDoubleClick={front}
      >
        <span className="cic-title">Chrome (CIC)</span>
        <button type="button" className="pane-btn" title="Chrome に切替" onClick={front}>
          <Icon name="external" />
        </button>
        <button type="button" className="pane-btn layout-btn" title={layoutTitle(layout)} onClick={() => store().setCicLayout(sessionId, nextLayout(layout))}>
          <Icon name="grid" />
        </button>
        <button type="button" className="pane-btn close-btn" title="閉じる" onClick={() => store().closeCicPreview(sessionId)}>
          <Icon name="close" />
        </button>
      </div>
      {shown && shown.tabs.length > 0 && (
        <div className="cic-tabs" onMouseDown={(e) => e.stopPropagation()}>
          {shown.tabs.map((t) => (
            <button
              type="button"
              key={`${t.index}:${t.url}`}
              className={t.active ? 'cic-tab active' : 'cic-tab'}
              title={`${t.title}\n${t.url}`}
              onClick={() => void activateChromeTab(shown.title, t.index).catch(() => undefined)}
            >
              {tabLabel(t)}
            </button>
          ))}
        </div>
      )}
      <div className="cic-body">{shot ? <img src={shot.dataUrl} alt="Chrome" /> : <div className="cic-message">{error ?? 'Chrome を捕捉中…'}</div>}</div>
      {floating && <div className="viewer-grip cic-grip" title="ドラッグでリサイズ" onMouseDown={gripPress} />}
      {(layout === 'split-right' || layout === 'split-bottom') && (
        <div className={`cic-split side-${layout}`} title="ドラッグでリサイズ" onMouseDown={splitPress} />
      )}
    </div>
  );
}
