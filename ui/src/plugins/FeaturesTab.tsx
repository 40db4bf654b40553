// "機能": what an artifact page can ask of the app through postMessage, each entry with a snippet
// that a click copies, ready to paste into a page or into a request to the agent.
import { useEffect, useState } from 'react';

export interface ArtifactFeature {
  id: string;
  title: string;
  description: string;
  snippet: string;
}

export const ARTIFACT_FEATURES: ArtifactFeature[] = [
  {
    id: 'chat-send',
    title: 'AIチャット送信 (Claudeに依頼)',
    description: 'アーティファクト内のボタン/入力から Claude に依頼する。返信は assistant.json 経由で届く。',
    snippet: `// iframe → Claude へ依頼
function askClaude(text) {
  parent.postMessage({ type: 'korvane:chat-send', text }, '*');
}`,
  },
  {
    id: 'chat-recv',
    title: '会話の受信 (返信を描画)',
    description: 'Claude が assistant.json を更新するたび会話全体が届く。吹き出し等に描画する。',
    snippet: `window.addEventListener('message', (e) => {
  const m = e.data;
  if (!m || m.type !== 'korvane:messages') return;
  // m.messages: [{ role: 'user' | 'assistant', text, at }]
  for (const msg of m.messages) console.log(msg.role, msg.text, msg.at);
});
// 読み込み時に現在の会話を受け取る
parent.postMessage({ type: 'korvane:ready' }, '*');`,
  },
  {
    id: 'refresh',
    title: 'データ再取得を依頼',
    description: '「更新」相当。Claude に最新データの取得と artifact.html / state.json の更新を頼む。',
    snippet: `function requestRefresh() {
  parent.postMessage({ type: 'korvane:refresh' }, '*');
}`,
  },
  {
    id: 'files',
    title: 'ファイルD&D (画像/PDF)',
    description: 'OSから画像/PDFをドロップすると host が data:URL 化して届ける。PDFは1ページずつ画像化される。',
    snippet: `window.addEventListener('message', (e) => {
  const m = e.data;
  if (!m || m.type !== 'korvane:files') return;
  // m.files: [{ name, mime, size, dataUrl }] (PDF は 1 ページずつ 'image/png' で届く)
  for (const f of m.files) {
    if (!f.mime.startsWith('image/')) continue;
    const img = document.createElement('img');
    img.src = f.dataUrl;
    img.alt = f.name;
    document.body.appendChild(img);
  }
});`,
  },
  {
    id: 'drag',
    title: 'ドラッグ中のハイライト',
    description: 'ファイルをドロップ領域に重ねている間の見た目を切り替える。',
    snippet: `window.addEventListener('message', (e) => {
  const m = e.data;
  if (!m || m.type !== 'korvane:drag') return;
  document.body.classList.toggle('drag', m.state === 'over');
});`,
  },
  {
    id: 'state',
    title: '状態表示 (state.json)',
    description: '取得中/エラー/準備完了をシェルに伝える。Claude が更新する側だが、仕様を知っておくと便利。',
    snippet: `// state.json の view: "loading" (取得中) / "report" (準備完了) / "error" (エラー)
// 最小の report:
{"view": "report", "updated_at": "<ISO8601>", "report": {"note": "1行メモ"}}`,
  },
  {
    id: 'memory',
    title: '記憶 (memory.md)',
    description: 'このプラグインの仕様・ユーザーの好みを永続化。Claude は毎回これに従う。',
    snippet: `// memory.md にこのプラグインの仕様・ユーザーの好みを書いておくと Claude が毎回従う
// 例: 「表示は新しい順」「金額は円表記」`,
  },
  {
    id: 'icon',
    title: 'ヘッダーアイコン (meta.json)',
    description: 'ヘッダーのアイコン。絵文字より SVG/画像 (data:URL) 推奨。ユーザーはクリックで変更も可。',
    snippet: `{"label": "プラグイン名", "icon": "data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='10' fill='%236aa9ff'/></svg>"}`,
  },
];

/// The text a click on an entry copies: two comment lines naming it, then its snippet.
export function featureClipboardText(f: ArtifactFeature): string {
  return `// [korvane機能] ${f.title}\n// ${f.description}\n${f.snippet}`;
}

export function FeaturesTab() {
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (copied === null) return;
    const t = setTimeout(() => setCopied(null), 1600);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <div className="plugin-features">
      <p className="plugin-features-lead">
        ただの JS では出来ない <b>korvane 本体のネイティブ機能</b>
        の一覧です （メインセッションの Claude を使う・OSのファイルを取り込む・PDFをページ画像に分解する 等）。 アーティファクトの HTML から postMessage
        で呼び出します。項目をクリックすると、 そのまま貼れるスニペット（説明つき）がコピーされ、Claude への依頼にも HTML への 貼り付けにも使えます。
      </p>
      {ARTIFACT_FEATURES.map((f) => (
        <div
          key={f.id}
          role="button"
          tabIndex={0}
          className="plugin-feature"
          data-feature={f.id}
          title="クリックでスニペットをコピー"
          onClick={() =>
            void navigator.clipboard
              .writeText(featureClipboardText(f))
              .then(() => setCopied(f.id))
              .catch((err: unknown) => console.warn('[plugin] clipboard failed', err))
          }
        >
          <div className="plugin-feature-head">
            <span className="plugin-feature-title">{f.title}</span>
            <span className="plugin-feature-copy">{copied === f.id ? 'コピーしました ✓' : 'コピー'}</span>
          </div>
          <div className="plugin-feature-desc">{f.description}</div>
          <pre className="plugin-feature-snippet">{f.snippet}</pre>
        </div>
      ))}
    </div>
  );
}
