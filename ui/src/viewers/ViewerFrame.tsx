// The frame the DOM viewers beside a session share: placement in the pane body for each layout,
// the header that moves a floating viewer, its resize grip and the split handle.
import { useState } from 'react';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import { BOXES, asLayout, layoutTitle, nextLayout, readBox, type FloatingBox, type ViewerLayout } from './layout';
import { boxPresses, startDrag } from './drag';

export type DomViewerKind = 'markdown' | 'terminal' | 'editor';

const LEVEL: Record<DomViewerKind, number> = { markdown: 6, terminal: 8, editor: 8 };

function placement(kind: DomViewerKind, layout: ViewerLayout, box: FloatingBox, ratios: { right: number; bottom: number }): React.CSSProperties {
  const z = LEVEL[kind];
  switch (layout) {
    case 'floating':
      return { position: 'absolute', right: box.right, top: box.top, width: box.width, height: box.height, zIndex: z };
    case 'split-right':
      return { position: 'absolute', right: 0, top: 0, bottom: 0, width: `${ratios.right * 100}%`, zIndex: z };
    case 'split-bottom':
      return { position: 'absolute', left: 0, right: 0, bottom: 0, height: `${ratios.bottom * 100}%`, zIndex: z };
    case 'fullscreen':
      return { position: 'absolute', inset: 0, zIndex: z };
    case 'drawer':
      return { position: 'fixed', right: 0, top: 44, bottom: 0, width: kind === 'editor' ? 540 : 480, zIndex: 8 };
  }
}

export function ViewerFrame({
  kind,
  layout: rawLayout,
  onLayout,
  onClose,
  closeTitle = '閉じる',
  title,
  tip,
  buttons,
  className,
  sid,
  children,
}: {
  kind: DomViewerKind;
  layout: unknown;
  onLayout: (l: ViewerLayout) => void;
  onClose: () => void;
  closeTitle?: string;
  title: React.ReactNode;
  tip?: string;
  buttons?: React.ReactNode;
  className: string;
  sid?: string;
  children: React.ReactNode;
}) {
  const rule = BOXES[kind];
  const layout = asLayout(rawLayout);
  const ratios = useSessionStore((s) => s.splitRatios);
  const [box, setBox] = useState<FloatingBox>(() => readBox(rule));
  const floating = layout === 'floating';

  const presses = boxPresses(box, setBox, rule);
  const headerPress = (e: React.MouseEvent) => {
    if (!floating || (e.target as Element).closest('button')) return;
    presses.move(e);
  };
  const gripPress = presses.grip;
  const splitPress = (e: React.MouseEvent) => {
    e.stopPropagation();
    const container = (e.currentTarget as HTMLElement).parentElement?.parentElement?.getBoundingClientRect();
    if (!container) return;
    const side = layout === 'split-right' ? 'right' : 'bottom';
    startDrag(e, side === 'right' ? 'col-resize' : 'row-resize', (_dx, _dy, ev) => {
      const v = side === 'right' ? (container.right - ev.clientX) / container.width : (container.bottom - ev.clientY) / container.height;
      useSessionStore.getState().setSplitRatio(side, v);
    });
  };
  const stop = (e: React.MouseEvent) => e.stopPropagation();

  return (
    <div className={`dom-viewer ${className} layout-${layout}`} data-sid={sid} style={placement(kind, layout, box, ratios)}>
      <div className="dom-viewer-header" onMouseDown={headerPress} title={floating ? 'ドラッグで移動' : undefined}>
        <span className="dom-viewer-title" title={tip}>
          {title}
        </span>
        <span className="dom-viewer-buttons" onMouseDown={stop}>
          {buttons}
          <button type="button" className="pane-btn layout-btn" title={layoutTitle(layout)} onClick={() => onLayout(nextLayout(layout))}>
            <Icon name="grid" />
          </button>
          <button type="button" className="pane-btn close-btn" title={closeTitle} onClick={onClose}>
            <Icon name="close" />
          </button>
        </span>
      </div>
      <div className="dom-viewer-body">{children}</div>
      {floating && <div className="viewer-grip" title="ドラッグでリサイズ" onMouseDown={gripPress} />}
      {(layout === 'split-right' || layout === 'split-bottom') && (
        <div className={`split-handle dom-split side-${layout}`} title="ドラッグでリサイズ" onMouseDown={splitPress} />
      )}
    </div>
  );
}
