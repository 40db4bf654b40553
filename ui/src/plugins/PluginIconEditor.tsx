// The header icon of a user-made plugin: meta.json's `icon` (an image address or an emoji), which
// the user changes from a small panel by typing an emoji or picking an image file.
import { useState } from 'react';
import { dialogOpen, readImageDataUrl, writeTextFile } from '../ipc';
import { useJsonFileWatch } from './useFileWatch';
import { workspaceJson } from './workspaceFiles';

type Meta = Record<string, unknown>;
const isMeta = (v: unknown): v is Meta => typeof v === 'object' && v !== null && !Array.isArray(v);

/// What the header shows for meta.json's icon: an image for data: and http addresses, an emoji
/// for other text, else the fallback emoji.
export function metaIcon(meta: Meta | null, fallback: string): { image?: string; emoji: string } {
  const icon = meta?.icon;
  if (typeof icon === 'string' && (icon.startsWith('data:') || icon.startsWith('http'))) return { image: icon, emoji: fallback };
  if (typeof icon === 'string' && icon !== '') return { emoji: icon };
  return { emoji: fallback };
}

export const ICON_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'];

export function PluginIconEditor({ folder, fallback }: { folder: string; fallback: string }) {
  const path = `${folder}/meta.json`;
  const meta = useJsonFileWatch(path, isMeta);
  const [open, setOpen] = useState(false);
  const [emoji, setEmoji] = useState('');
  const shown = metaIcon(meta, fallback);

  const store = async (icon: string) => {
    await writeTextFile(path, workspaceJson({ ...(meta ?? {}), icon }));
  };
  const pickImage = async () => {
    try {
      const chosen = await dialogOpen({ multiple: false, directory: false, filters: [{ name: '画像', extensions: ICON_EXTENSIONS }] });
      const file = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!file) return;
      await store(await readImageDataUrl(file));
      setOpen(false);
    } catch (err) {
      console.warn('[plugin] pickImage failed', err);
    }
  };

  return (
    <span className="plugin-icon-editor">
      <button type="button" className="plugin-icon-btn" title="アイコンを変更" onClick={() => setOpen((o) => !o)}>
        {shown.image ? (
          <img className="plugin-icon" src={shown.image} alt="" width={30} height={30} />
        ) : (
          <span className="plugin-icon" style={{ fontSize: 24 }}>
            {shown.emoji}
          </span>
        )}
      </button>
      {open && (
        <div className="plugin-icon-panel">
          <form
            onSubmit={(e) => {
              e.preventDefault();
              const icon = emoji.trim();
              if (!icon) return;
              void store(icon)
                .then(() => {
                  setOpen(false);
                  setEmoji('');
                })
                .catch((err: unknown) => console.warn('[plugin] meta.json write failed', err));
            }}
          >
            <input autoFocus value={emoji} maxLength={4} placeholder="絵文字 (例: 🚀)" onChange={(e) => setEmoji(e.target.value)} />
            <button type="submit" disabled={!emoji.trim()}>
              設定
            </button>
          </form>
          <button type="button" onClick={() => void pickImage()}>
            画像を選択
          </button>
        </div>
      )}
    </span>
  );
}
