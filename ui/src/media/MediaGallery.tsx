// The one image gallery: a bar with the tools, a rail of thumbnails and the current image,
// fit whole or to the width with zoom, paged by the keyboard.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MediaItem } from '../store';

export type DisplayMode = 'contain' | 'width';

/// What an item holds, from its address or else its name: video and audio files are played,
/// anything else is shown as an image.
export function mediaKind(item: MediaItem): 'image' | 'video' | 'audio' {
  const head = item.src.slice(0, 16).toLowerCase();
  if (head.startsWith('data:video/')) return 'video';
  if (head.startsWith('data:audio/')) return 'audio';
  if (head.startsWith('data:')) return 'image';
  const name = `${item.name} ${item.src.split(/[?#]/)[0]}`.toLowerCase();
  if (/\.(webm|mp4|m4v|mov|ogv)(\s|$)/.test(name)) return 'video';
  if (/\.(mp3|ogg|oga|opus|wav|m4a|flac|aac)(\s|$)/.test(name)) return 'audio';
  return 'image';
}
/// A paused video's picture, shown as media players do: WebKit's GStreamer player decodes the
/// first frame (and the frame after a seek) but leaves the area dark until play, so the frame
/// is drawn as the element's background, under the player's controls; playing takes it away.
/// The decoded frame can be readable a little after the player says so: an empty one is tried
/// again for a few seconds.
export function showPausedFrame(v: HTMLVideoElement, tries = 30): void {
  if (!v.paused || !v.isConnected) return;
  if (v.videoWidth && v.videoHeight) {
    try {
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d');
      if (!g) return;
      g.drawImage(v, 0, 0);
      const middle = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
      if (middle[3]! > 0) {
        v.style.background = `url("${c.toDataURL('image/png')}") center / contain no-repeat`;
        return;
      }
    } catch {
      // A frame from another origin cannot be read back: the player's own picture stays.
      return;
    }
  }
  if (tries > 0) window.setTimeout(() => showPausedFrame(v, tries - 1), 100);
}

const dropPausedFrame = (v: HTMLVideoElement) => v.style.removeProperty('background');

const ZOOM_MIN = 0.25;
const ZOOM_MAX = 8;
const STEP = 1.25;
const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

export function MediaGallery({
  items,
  autoFocus = false,
  onClose,
  onDelete,
}: {
  items: MediaItem[];
  autoFocus?: boolean;
  onClose?: () => void;
  onDelete?: (item: MediaItem) => void;
}) {
  const [index, setIndex] = useState(0);
  const [mode, setMode] = useState<DisplayMode>('contain');
  const [zoom, setZoom] = useState(1);
  const intent = useRef<'top' | 'bottom' | null>('top');
  const root = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);

  // A shrinking list keeps the index inside it.
  const current = Math.min(index, Math.max(0, items.length - 1));
  useEffect(() => {
    if (current !== index) setIndex(current);
  }, [current, index]);

  const applyIntent = () => {
    const a = area.current;
    if (!a || !intent.current) return;
    a.scrollTop = intent.current === 'bottom' ? a.scrollHeight : 0;
  };
  useLayoutEffect(() => {
    setZoom(1);
    applyIntent();
  }, [current]);

  useEffect(() => {
    if (autoFocus) root.current?.focus();
  }, [autoFocus]);

  if (items.length === 0) return null;
  const item = items[current]!;

  const show = (i: number, from: 'top' | 'bottom') => {
    if (i < 0 || i >= items.length || i === current) return;
    intent.current = from;
    setIndex(i);
  };
  const zoomBy = (f: number) => {
    setMode('width');
    setZoom((z) => clampZoom(z * f));
  };

  const onKey = (e: React.KeyboardEvent) => {
    const a = area.current;
    const scrollable = a ? a.scrollHeight - a.clientHeight > 2 : false;
    switch (e.key) {
      case 'Escape':
        onClose?.();
        break;
      case 'ArrowRight':
        show(current + 1, 'top');
        break;
      case 'ArrowLeft':
        show(current - 1, 'top');
        break;
      case 'ArrowDown':
        if (a && scrollable && a.scrollHeight - a.clientHeight - a.scrollTop > 2) a.scrollBy({ top: 0.9 * a.clientHeight });
        else show(current + 1, 'top');
        break;
      case 'ArrowUp':
        if (a && scrollable && a.scrollTop > 2) a.scrollBy({ top: -0.9 * a.clientHeight });
        else show(current - 1, 'bottom');
        break;
      case '+':
      case '=':
        zoomBy(STEP);
        break;
      case '-':
        zoomBy(1 / STEP);
        break;
      case '0':
        setZoom(1);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  return (
    <div ref={root} className="media-gallery" tabIndex={-1} onKeyDown={onKey}>
      <div className="media-bar">
        <span className="media-name" title={item.name}>
          {item.name}
        </span>
        <span className="media-count">
          {current + 1} / {items.length}
        </span>
        <span className="media-tools">
          <button
            type="button"
            title="表示モード切替"
            onClick={() => {
              setMode((m) => (m === 'contain' ? 'width' : 'contain'));
              setZoom(1);
            }}
          >
            {mode === 'contain' ? '横幅に合わせる' : '全体表示'}
          </button>
          <button type="button" title="縮小" onClick={() => zoomBy(1 / STEP)}>
            −
          </button>
          <button type="button" className="media-zoom" title="等倍に戻す" onClick={() => setZoom(1)}>
            {Math.round(zoom * 100)}%
          </button>
          <button type="button" title="拡大" onClick={() => zoomBy(STEP)}>
            ＋
          </button>
          {onDelete && (
            <button type="button" title="この画像/ページを削除" onClick={() => onDelete(item)}>
              🗑 削除
            </button>
          )}
          {onClose && (
            <button type="button" title="閉じる (Esc)" onClick={onClose}>
              ✕
            </button>
          )}
        </span>
      </div>
      <div className="media-content">
        {items.length > 1 && (
          <div className="media-rail">
            {items.map((it, i) => (
              <div
                key={`${i}:${it.name}`}
                className={i === current ? 'media-thumb current' : 'media-thumb'}
                title={it.name}
                onClick={() => {
                  intent.current = 'top';
                  setIndex(i);
                  if (i === current) applyIntent();
                }}
              >
                {mediaKind(it) === 'image' ? <img src={it.src} alt="" /> : <span className="media-thumb-kind">{mediaKind(it) === 'video' ? '▶' : '♪'}</span>}
                <span className="media-thumb-no">{i + 1}</span>
                {onDelete && (
                  <button
                    type="button"
                    className="media-thumb-del"
                    title="削除"
                    onClick={(e) => {
                      e.stopPropagation();
                      onDelete(it);
                    }}
                  >
                    ✕
                  </button>
                )}
              </div>
            ))}
          </div>
        )}
        <div ref={area} className={`media-main mode-${mode}`}>
          {mediaKind(item) === 'video' ? (
            <video
              key={current}
              src={item.src}
              controls
              preload="auto"
              onLoadedData={(e) => showPausedFrame(e.currentTarget)}
              onSeeked={(e) => showPausedFrame(e.currentTarget)}
              onPlaying={(e) => dropPausedFrame(e.currentTarget)}
              style={mode === 'width' ? { width: `${zoom * 100}%`, maxWidth: 'none' } : undefined}
            />
          ) : mediaKind(item) === 'audio' ? (
            <audio key={current} src={item.src} controls />
          ) : (
            <img
              key={current}
              src={item.src}
              alt={item.name}
              style={mode === 'width' ? { width: `${zoom * 100}%`, height: 'auto', maxWidth: 'none' } : undefined}
              onLoad={() => {
                applyIntent();
                intent.current = null;
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
