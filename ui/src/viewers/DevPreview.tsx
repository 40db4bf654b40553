// The dev preview beside a session: a frame with an address bar around the place where the
// back end's native webview lies, kept in step with the session pane, and the dialog that hands
// a picked element with the user's request to the session's agent.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  EVENTS,
  devviewHide,
  devviewNavigate,
  devviewOpen,
  devviewReload,
  devviewSetBounds,
  devviewSetPicker,
  devviewShow,
  sessionWrite,
  subscribe,
} from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import {
  ADDRESS_BAR,
  BOXES,
  GRIP_STRIP,
  PANE_HEADER,
  devPreviewArea,
  layoutTitle,
  nextLayout,
  readBox,
  type Area,
  type FloatingBox,
  type Rect,
} from './layout';
import { MAX_QUEUED_PICKS, parsePicked, pickedMessage, pickedSummary, type PickedElement } from './picked';
import { boxPresses, startDrag } from './drag';
import './viewers.css';
import { useLatest } from '../common/useLatest';

const BOX = BOXES.devPreview;

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

const withScheme = (t: string) => (t.startsWith('http://') || t.startsWith('https://') ? t : `http://${t}`);
const toBounds = (a: Area) => ({ x: a.x, y: a.y, w: a.w, h: a.h });

export function DevPreview({ sessionId, slot }: { sessionId: string; slot: Rect | null }) {
  const preview = useSessionStore((s) => s.devPreviews[sessionId]);
  const ratios = useSessionStore((s) => s.splitRatios);
  const covered = useSessionStore((s) => s.overlayCount > 0 || s.overlayDetected);
  const win = useWindowSize();
  const [box, setBox] = useState<FloatingBox>(() => readBox(BOX));
  const [picker, setPicker] = useState(false);
  const [queue, setQueue] = useState<PickedElement[]>([]);
  const [field, setField] = useState(preview?.url ?? '');
  const url = preview?.url ?? '';
  const layout = preview?.layout ?? 'floating';
  const area = devPreviewArea(layout, box, slot, ratios, win);
  const areaRef = useLatest<Area | null>(area);
  const slotKnown = slot !== null;

  // The field follows the stored address (an agent's request changes it too).
  useEffect(() => setField(url), [url]);

  // Opening: at mount, on a new address and once the slot is known.
  useEffect(() => {
    const a = areaRef.current;
    if (!url || !slotKnown || !a) return;
    void devviewOpen(url, toBounds(a)).catch(() => undefined);
  }, [url, slotKnown, areaRef]);

  const key = area ? `${area.x},${area.y},${area.w},${area.h}` : '';
  useEffect(() => {
    const a = areaRef.current;
    if (a) void devviewSetBounds(toBounds(a)).catch(() => undefined);
  }, [key, areaRef]);
  useEffect(() => {
    const on = () => {
      const a = areaRef.current;
      if (a) void devviewSetBounds(toBounds(a)).catch(() => undefined);
    };
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, [areaRef]);

  useEffect(() => {
    void devviewSetPicker(picker).catch(() => undefined);
  }, [picker]);

  // A native view lies above the whole page: under an overlay (its own dialog included) it
  // steps aside and comes back at the current rectangle.
  const firstCover = useRef(true);
  useEffect(() => {
    if (firstCover.current) {
      firstCover.current = false;
      if (!covered) return;
    }
    const a = areaRef.current;
    if (covered) void devviewHide().catch(() => undefined);
    else if (a) void devviewShow(toBounds(a)).catch(() => undefined);
  }, [covered, areaRef]);

  useEffect(() => () => void devviewHide().catch(() => undefined), []);

  useEffect(
    () =>
      subscribe<unknown>(EVENTS.devviewPicked, (payload) => {
        const el = parsePicked(payload, Date.now());
        setPicker(false);
        if (el) setQueue((q) => (q.length >= MAX_QUEUED_PICKS ? q : [...q, el]));
      }),
    [],
  );

  if (!preview || !area) return null;
  const store = useSessionStore.getState;
  const floating = layout === 'floating';
  const split = layout === 'split-right' || layout === 'split-bottom';
  const container = slot
    ? { left: slot.left, top: slot.top + PANE_HEADER, width: slot.width, height: slot.height - PANE_HEADER }
    : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };

  const presses = boxPresses(box, setBox, BOX);
  const barPress = (e: React.MouseEvent) => {
    if (!floating || (e.target as Element).closest('button, input')) return;
    presses.move(e);
  };
  const gripPress = presses.grip;
  const splitPress = (e: React.MouseEvent) => {
    e.stopPropagation();
    const side = layout === 'split-right' ? 'right' : 'bottom';
    startDrag(e, side === 'right' ? 'col-resize' : 'row-resize', (_dx, _dy, ev) => {
      const v =
        side === 'right'
          ? (container.left + container.width - ev.clientX) / container.width
          : (container.top + container.height - ev.clientY) / container.height;
      store().setSplitRatio(side, v);
    });
  };
  const submit = () => {
    const t = field.trim();
    if (!t) return;
    const next = withScheme(t);
    store().setDevPreviewUrl(sessionId, next);
    void devviewNavigate(next).catch(() => undefined);
  };

  const frameHeight = floating ? ADDRESS_BAR + area.h + GRIP_STRIP : ADDRESS_BAR;
  return createPortal(
    <>
      <div
        className={`dev-preview-frame layout-${layout}`}
        data-session-id={sessionId}
        style={{ left: area.x, top: area.y - ADDRESS_BAR, width: area.w, height: frameHeight }}
      >
        <div className="dev-preview-bar" onMouseDown={barPress} title={floating ? 'ドラッグで移動' : undefined}>
          <button
            type="button"
            className="pane-btn"
            title="再読込"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => void devviewReload().catch(() => undefined)}
          >
            <Icon name="resume" />
          </button>
          <button
            type="button"
            className={picker ? 'pane-btn picker-btn active' : 'pane-btn picker-btn'}
            title={picker ? '要素ピッカー OFF' : '要素ピッカー ON'}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => setPicker((p) => !p)}
          >
            🎯
          </button>
          <input
            className="dev-preview-url"
            value={field}
            placeholder="http://localhost:3000"
            spellCheck={false}
            onMouseDown={(e) => e.stopPropagation()}
            onChange={(e) => setField(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') submit();
            }}
          />
          <button
            type="button"
            className="pane-btn layout-btn"
            title={layoutTitle(layout)}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => store().setDevPreviewLayout(sessionId, nextLayout(layout))}
          >
            <Icon name="grid" />
          </button>
          <button
            type="button"
            className="pane-btn danger close-btn"
            title="閉じる"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => store().setDevPreview(sessionId, null)}
          >
            <Icon name="close" />
          </button>
        </div>
        {floating && (
          <>
            <div className="dev-preview-page" style={{ height: area.h }} />
            <div className="dev-preview-grip-strip">
              <div className="viewer-grip" title="ドラッグでリサイズ" onMouseDown={gripPress} />
            </div>
          </>
        )}
      </div>
      {split && (
        <div
          className={`split-handle dev-preview-split side-${layout}`}
          title="ドラッグでリサイズ"
          onMouseDown={splitPress}
          style={
            layout === 'split-right'
              ? { left: area.x - 6, top: area.y - ADDRESS_BAR, width: 6, height: ADDRESS_BAR + area.h }
              : { left: area.x, top: area.y - ADDRESS_BAR - 6, width: area.w, height: 6 }
          }
        />
      )}
      {queue[0] && <ElementDialog key={queue[0].ts + queue[0].selector} el={queue[0]} sessionId={sessionId} onDone={() => setQueue((q) => q.slice(1))} />}
    </>,
    document.body,
  );
}

function ElementDialog({ el, sessionId, onDone }: { el: PickedElement; sessionId: string; onDone: () => void }) {
  const [request, setRequest] = useState('');
  const composing = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    area.current?.focus();
    const s = useSessionStore.getState();
    s.pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, []);
  const send = () => {
    sessionWrite(sessionId, pickedMessage(el, request), 'system').then(onDone, () => undefined);
  };
  return (
    <div className="element-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onDone()}>
      <div className="element-dialog" role="dialog" aria-modal="true">
        <h3>選択した要素を Claude に依頼</h3>
        <pre className="element-summary">{pickedSummary(el)}</pre>
        <textarea
          ref={area}
          rows={3}
          value={request}
          placeholder="この要素について依頼したいことを書いて Enter (Shift+Enter で改行)"
          onChange={(e) => setRequest(e.target.value)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              onDone();
              return;
            }
            if (e.key !== 'Enter' || composing.current || e.nativeEvent.isComposing) return;
            if (e.metaKey || e.ctrlKey || !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        <div className="element-dialog-buttons">
          <button type="button" onClick={onDone}>
            キャンセル
          </button>
          <button type="button" className="primary" onClick={send}>
            送信 (Enter)
          </button>
        </div>
      </div>
    </div>
  );
}
