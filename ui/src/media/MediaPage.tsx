// A plugin page that keeps dropped images and PDF pages as files of the plugin workspace and
// shows them in the gallery.
import { useCallback, useEffect, useRef, useState } from 'react';
import { pluginDeleteFile, readDirFiles, readFileDataUrl, readImageDataUrl, readPdfPages, writePluginFileB64 } from '../ipc';
import type { MediaItem } from '../store';
import { pluginIdOfPath } from '../common/pluginPaths';
import { MediaGallery } from './MediaGallery';
import { importMedia, listMedia, mediaFolder, type MediaFiles } from './mediaPage';
import { useFileDrop } from '../common/fileDrop';
import './media.css';

const FILES: MediaFiles = { readDirFiles, readImageDataUrl, readFileDataUrl, readPdfPages, writePluginFileB64 };

export function MediaPage({ cwd, pageId }: { cwd: string; pageId: string }) {
  const dir = mediaFolder(cwd, pageId);
  const root = useRef<HTMLDivElement>(null);
  const [items, setItems] = useState<MediaItem[]>([]);
  const [importing, setImporting] = useState(false);

  const reload = useCallback(() => listMedia(FILES, dir).then(setItems), [dir]);
  useEffect(() => {
    void reload();
  }, [reload]);

  // The page fills the plugin body down to its bottom, re-measured after layout settles.
  useEffect(() => {
    const fit = () => {
      const el = root.current;
      if (!el) return;
      const body = el.closest('.plugin-body');
      body?.scrollTo({ top: 0 });
      const bottom = body ? body.getBoundingClientRect().bottom : window.innerHeight;
      el.style.height = `${Math.max(240, Math.floor(bottom - el.getBoundingClientRect().top - 20))}px`;
    };
    fit();
    const timers = [window.setTimeout(fit, 200), window.setTimeout(fit, 600)];
    window.addEventListener('resize', fit);
    return () => {
      timers.forEach((t) => window.clearTimeout(t));
      window.removeEventListener('resize', fit);
    };
  }, []);

  const hovering = useFileDrop(root, (paths) => {
    if (paths.length === 0) return;
    setImporting(true);
    void importMedia(FILES, dir, paths)
      .then(reload)
      .finally(() => setImporting(false));
  });

  const remove = (item: MediaItem) => {
    if (!window.confirm(`「${item.name}」を削除しますか？`)) return;
    const plugin = pluginIdOfPath(cwd);
    if (!plugin) return;
    void pluginDeleteFile(plugin, `media/${pageId}/${item.name}`)
      .catch((err: unknown) => console.error('[viewer] delete failed', err))
      .then(reload);
  };

  return (
    <div ref={root} className={hovering ? 'media-page drag-over' : 'media-page'}>
      {items.length === 0 ? (
        <div className="media-empty">
          <span className="media-empty-icon">🖼</span>
          <p>画像 / PDF をここにドロップ</p>
          <p className="media-empty-note">ワークスペースに保存され、再起動後も残ります</p>
        </div>
      ) : (
        <MediaGallery items={items} onDelete={remove} />
      )}
      {hovering && items.length > 0 && <div className="media-drop-layer">ドロップして追加</div>}
      {importing && (
        <div className="media-importing">
          <span className="spinner" />
          取り込み中…
        </div>
      )}
    </div>
  );
}
