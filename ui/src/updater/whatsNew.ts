// What each release brings, shown once after an update to a version that has an entry, and
// the decision whether to show it.
import { readKey, writeKey } from '../store';

export interface WhatsNewFeature {
  icon: string;
  title: string;
  desc: string;
  say?: string[];
}

export interface WhatsNewEntry {
  title: string;
  features?: WhatsNewFeature[];
  lines?: string[];
  plugin?: { id: string; label: string };
}

export const WHATS_NEW: Record<string, WhatsNewEntry> = {
  '0.16.0': {
    title: '3 つの大きな機能が増えました',
    features: [
      {
        icon: '👁',
        title: '画面を見て操作できるようになりました (korvane Vision)',
        desc: 'エージェントが画面を撮って読み、クリックや入力までできます。ブラウザやほかのアプリの操作を任せられます。',
        say: ['korvane Vision を使って、設定ボタンをクリックして', '画面を見て、いま何が出てるか教えて'],
      },
      {
        icon: '⚡',
        title: 'Codex が使えるようになりました',
        desc: '新規セッションで Claude と Codex を選べます。ヘッダーには Codex の利用状況も出ます。',
      },
      {
        icon: '👀',
        title: 'あなたの代わりに見張ってくれるようになりました (見張り)',
        desc: '親エージェントが子セッションの様子を見て、終わったら次の指示を出します。Claude と Codex を混ぜても動きます。',
        say: ['子たちの様子を見て、終わってたら次の指示を出しておいて', 'codex の子に、このテストを直させて'],
      },
    ],
  },
  '0.14.0': {
    title: '🗒️ ノートプラグインが登場！',
    lines: ['メモをプラグインとして書きためられるようになりました。', 'AI に頼むと、ノートの整理や要約もしてくれます。', 'サイドバーからいつでも開けます。'],
    plugin: { id: 'notes', label: 'ノート' },
  },
};

export const LAST_SEEN_KEY = 'korvane.lastSeenVersion.v1';

/// The entry to show for `version`, or null; records `version` as seen either way.
export function whatsNewFor(version: string, table: Record<string, WhatsNewEntry> = WHATS_NEW): WhatsNewEntry | null {
  const last = readKey(LAST_SEEN_KEY);
  const entry = last !== null && last !== version ? (table[version] ?? null) : null;
  writeKey(LAST_SEEN_KEY, version);
  return entry;
}
