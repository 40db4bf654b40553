import { useEffect, useRef, useState } from 'react';
import {
  readImageDataUrl,
  visionCaptureInteractive,
  visionDeleteLearned,
  visionFindLearned,
  visionFindText,
  visionLearnImage,
  visionListLearned,
  visionOcrImage,
  visionOpenPrivacy,
  visionPermissions,
  visionReadClipboard,
  visionRenameLearned,
  visionRequestScreenRecording,
  visionScreenOcr,
} from '../ipc';
import type { VisionPermissions } from '../ipc';

export interface TemplateMeta {
  name: string;
  file: string;
  w: number;
  h: number;
  hits: number;
  last_center: [number, number] | null;
  last_score: number | null;
}

interface Capture {
  path: string;
  width: number;
  height: number;
  preview: string;
}

type CaptureMode = 'learn' | 'ocr';

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function lineTexts(result: unknown): string[] {
  const lines = (result as { lines?: Array<{ text?: unknown }> } | null)?.lines;
  return Array.isArray(lines) ? lines.map((l) => String(l?.text ?? '')) : [];
}

function ocrText(result: unknown): string {
  const texts = lineTexts(result);
  return texts.length ? texts.join('\n') : '(文字は検出されませんでした)';
}

/// The template image, read once; "?" while or when it cannot be read.
function TemplateThumb({ file, onOpen }: { file: string; onOpen: (src: string) => void }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    readImageDataUrl(file).then(
      (url) => live && setSrc(url),
      () => live && setSrc(null),
    );
    return () => {
      live = false;
    };
  }, [file]);
  return (
    <button type="button" className="vision-thumb" title="クリックで拡大プレビュー" onClick={() => src && onOpen(src)}>
      {src ? <img src={src} alt="" /> : '?'}
    </button>
  );
}

/// The user's side of the vision tools: permissions, learned button images, OCR and text search.
export function VisionPanel() {
  const [templates, setTemplates] = useState<Record<string, TemplateMeta>>({});
  const [status, setStatus] = useState('');
  const [tests, setTests] = useState<Record<string, string>>({});
  const [armed, setArmed] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState('');
  const [screenOcrOut, setScreenOcrOut] = useState('');
  const [query, setQuery] = useState('');
  const [searchOut, setSearchOut] = useState('');
  const [capture, setCapture] = useState<Capture | null>(null);
  const [mode, setMode] = useState<CaptureMode>('learn');
  const [newName, setNewName] = useState('');
  const [captureOcr, setCaptureOcr] = useState('');
  const [large, setLarge] = useState<string | null>(null);
  const [perms, setPerms] = useState<VisionPermissions | null>(null);
  const renameInput = useRef<HTMLInputElement>(null);

  const loadList = async () => {
    try {
      setTemplates((await visionListLearned()) as Record<string, TemplateMeta>);
    } catch (e) {
      setStatus(`一覧取得失敗: ${errorText(e)}`);
    }
  };
  const readPerms = async () => {
    try {
      setPerms(await visionPermissions());
    } catch {
      // left as it was
    }
  };

  useEffect(() => {
    void loadList();
    void readPerms();
  }, []);

  useEffect(() => {
    if (renaming !== null) renameInput.current?.focus();
  }, [renaming]);

  const screenAllowed = perms === null || perms.screen_recording;

  const requestPermission = async () => {
    setStatus('画面収録の許可ダイアログを表示しました…');
    try {
      await visionRequestScreenRecording();
    } catch {
      // the permissions read below tell the outcome
    }
    await readPerms();
    setStatus('許可した場合、反映にはアプリの再起動が必要なことがあります(macOS仕様)。');
  };

  const testOne = async (name: string) => {
    setStatus(`「${name}」を画面から探しています…`);
    setTests((t) => ({ ...t, [name]: '検索中…' }));
    try {
      const r = (await visionFindLearned(name)) as { score: number; click_x: number; click_y: number };
      setTests((t) => ({ ...t, [name]: `一致 score=${r.score.toFixed(3)} → クリック座標(${r.click_x}, ${r.click_y})` }));
      setStatus('');
      void loadList();
    } catch (e) {
      setTests((t) => ({ ...t, [name]: `見つからず: ${errorText(e)}` }));
      setStatus('');
    }
  };

  const saveRename = async (old: string) => {
    const next = renameText.trim();
    if (!next || next === old) {
      setRenaming(null);
      return;
    }
    try {
      await visionRenameLearned(old, next);
      setRenaming(null);
      setStatus(`「${old}」→「${next}」に改名`);
      void loadList();
    } catch (e) {
      setStatus(`改名失敗: ${errorText(e)}`);
    }
  };

  const deleteOne = async (name: string) => {
    setArmed(null);
    try {
      await visionDeleteLearned(name);
      setStatus(`「${name}」を削除しました`);
      void loadList();
    } catch (e) {
      setStatus(`削除失敗: ${errorText(e)}`);
    }
  };

  const runScreenOcr = async () => {
    setScreenOcrOut('OCR中…');
    try {
      const r = (await visionScreenOcr()) as { lines?: unknown[]; scale?: number };
      const texts = lineTexts(r);
      setScreenOcrOut(`${texts.length}行 検出 (scale ${r.scale})  例: ${texts.slice(0, 5).join(' / ')}`);
    } catch (e) {
      setScreenOcrOut(`失敗: ${errorText(e)}`);
    }
  };

  const runSearch = async () => {
    if (!query.trim() || !screenAllowed) return;
    setSearchOut('検索中…');
    try {
      const r = (await visionFindText(query)) as { match: { score: number; text: string; click_x: number; click_y: number } };
      setSearchOut(`score=${r.match.score.toFixed(2)}  「${r.match.text}」→ クリック座標(${r.match.click_x}, ${r.match.click_y})`);
    } catch (e) {
      setSearchOut(`見つからず: ${errorText(e)}`);
    }
  };

  const takeCapture = async (c: Capture, m: CaptureMode) => {
    setCapture(c);
    setMode(m);
    setNewName('');
    setCaptureOcr('');
    setStatus('');
    if (m === 'ocr') {
      try {
        setCaptureOcr(ocrText(await visionOcrImage(c.path)));
      } catch (e) {
        setCaptureOcr(`失敗: ${errorText(e)}`);
      }
    }
  };

  const captureRegion = async (m: CaptureMode) => {
    setStatus('画面で覚えたい範囲をドラッグして選択してください（Escで取消）…');
    try {
      await takeCapture(await visionCaptureInteractive(), m);
    } catch (e) {
      setStatus(String(e).replace('Error: ', ''));
    }
  };

  const captureClipboard = async (m: CaptureMode) => {
    setStatus('クリップボードから取り込み中…');
    try {
      await takeCapture(await visionReadClipboard(), m);
    } catch (e) {
      setStatus(`取り込み失敗: ${errorText(e)}`);
    }
  };

  const learnCapture = async () => {
    if (!capture) return;
    const name = newName.trim();
    if (!name) {
      setStatus('名前を入力してください');
      return;
    }
    try {
      await visionLearnImage(name, capture.path);
      setStatus(`「${name}」を覚えました (${capture.width}×${capture.height}px)`);
      setCapture(null);
      void loadList();
    } catch (e) {
      setStatus(`保存失敗: ${errorText(e)}`);
    }
  };

  const ocrCapture = async () => {
    if (!capture) return;
    setCaptureOcr('OCR中…');
    try {
      setCaptureOcr(ocrText(await visionOcrImage(capture.path)));
    } catch (e) {
      setCaptureOcr(`失敗: ${errorText(e)}`);
    }
  };

  const names = Object.keys(templates).sort((a, b) => a.localeCompare(b));

  return (
    <div className="vision-panel">
      {status && <div className="vision-status">{status}</div>}
      {perms && !perms.screen_recording && (
        <div className="vision-banner">
          ⚠️ <b>画面収録の権限が必要です。</b>許可するまで OCR・キャプチャは使えません。
          <div className="settings-row">
            <button type="button" className="settings-choice" onClick={() => void requestPermission()}>
              許可する
            </button>
            <button type="button" className="settings-choice" onClick={() => void visionOpenPrivacy('screen').catch(() => {})}>
              システム設定を開く
            </button>
            <button type="button" className="settings-choice" onClick={() => void readPerms()}>
              再チェック
            </button>
          </div>
        </div>
      )}
      {capture && (
        <div className="vision-capture">
          <h4>{mode === 'learn' ? '選択した画像を覚える' : '選択した範囲をOCR'}</h4>
          <img className="vision-capture-preview" src={capture.preview} alt="" />
          {mode === 'learn' ? (
            <div className="settings-row">
              <input
                autoFocus
                className="vision-name"
                placeholder="このボタンの名前 (例: 設定アイコン)"
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) void learnCapture();
                }}
              />
              <button type="button" className="settings-choice" onClick={() => void learnCapture()}>
                覚える
              </button>
              <button type="button" className="settings-choice" onClick={() => setCapture(null)}>
                取消
              </button>
            </div>
          ) : (
            <div className="settings-row">
              <button type="button" className="settings-choice" onClick={() => void ocrCapture()}>
                この範囲をOCR
              </button>
              <button type="button" className="settings-choice" onClick={() => setCapture(null)}>
                閉じる
              </button>
            </div>
          )}
          {mode === 'ocr' && captureOcr && <pre className="vision-ocr">{captureOcr}</pre>}
        </div>
      )}
      <div className="vision-section">
        <h4>画像メモリ — 覚えたボタン ({names.length})</h4>
        {names.length === 0 ? (
          <p className="settings-hint">まだ何も覚えていません。下の「新規キャプチャ」でボタンを覚えさせると、 画像認識でクリックしに行けるようになります。</p>
        ) : (
          <div className="vision-grid">
            {names.map((name) => {
              const t = templates[name];
              if (!t) return null;
              return (
                <div className="vision-card" key={name} data-name={name}>
                  <TemplateThumb file={t.file} onOpen={setLarge} />
                  {renaming === name ? (
                    <div className="vision-rename">
                      <input
                        ref={renameInput}
                        value={renameText}
                        onChange={(e) => setRenameText(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter' && !e.nativeEvent.isComposing) void saveRename(name);
                          if (e.key === 'Escape') setRenaming(null);
                        }}
                      />
                      <button type="button" className="settings-choice" onClick={() => void saveRename(name)}>
                        保存
                      </button>
                      <button type="button" className="settings-choice" onClick={() => setRenaming(null)}>
                        取消
                      </button>
                    </div>
                  ) : (
                    <div className="vision-card-name">{name}</div>
                  )}
                  <div className="vision-card-meta">
                    {`${t.w}×${t.h}px ・ ヒット ${t.hits}回`}
                    {typeof t.last_score === 'number' && ` ・ 前回 score ${t.last_score.toFixed(2)}`}
                  </div>
                  {tests[name] && <div className="vision-card-test">{tests[name]}</div>}
                  <div className="settings-row">
                    <button type="button" className="settings-choice" disabled={!screenAllowed} onClick={() => void testOne(name)}>
                      テスト当て
                    </button>
                    <button
                      type="button"
                      className="settings-choice"
                      onClick={() => {
                        setRenaming(name);
                        setRenameText(name);
                      }}
                    >
                      名前変更
                    </button>
                    {armed === name ? (
                      <button type="button" className="settings-choice danger" autoFocus onBlur={() => setArmed(null)} onClick={() => void deleteOne(name)}>
                        本当に削除?
                      </button>
                    ) : (
                      <button type="button" className="settings-choice" onClick={() => setArmed(name)}>
                        削除
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </div>
      <div className="vision-section">
        <h4>動作確認 — できる操作を試す</h4>
        <div className="settings-row">
          <button type="button" className="settings-choice" disabled={!screenAllowed} onClick={() => void captureRegion('ocr')}>
            範囲を選んでOCR
          </button>
          <button type="button" className="settings-choice" disabled={!screenAllowed} onClick={() => void runScreenOcr()}>
            画面OCR (全体)
          </button>
          <button type="button" className="settings-choice" onClick={() => void captureClipboard('ocr')}>
            クリップボードをOCR
          </button>
          {screenOcrOut && <span className="vision-out vision-screen-ocr">{screenOcrOut}</span>}
        </div>
        <div className="settings-row">
          <input
            className="vision-query"
            placeholder="画面から探す文字…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void runSearch();
            }}
          />
          <button type="button" className="settings-choice" disabled={!screenAllowed} onClick={() => void runSearch()}>
            文字検索
          </button>
        </div>
        {searchOut && <div className="vision-out vision-search">{searchOut}</div>}
        <p className="settings-hint">検索結果の「クリック座標」はスケール補正済みで、そのまま click 操作に渡せる値です。</p>
      </div>
      <div className="vision-section">
        <h4>新規キャプチャ — ボタンを覚えさせる</h4>
        <p className="settings-hint">
          「範囲を選んで覚える」を押すと十字カーソルで画面から範囲を選べます → 切り抜きに名前を付けて保存。
          文字のないアイコンボタンも見た目を覚えれば画像認識(テンプレートマッチ)で押せます。
        </p>
        <div className="settings-row">
          <button type="button" className="settings-choice" disabled={!screenAllowed} onClick={() => void captureRegion('learn')}>
            範囲を選んで覚える
          </button>
          <button type="button" className="settings-choice" onClick={() => void captureClipboard('learn')}>
            クリップボードから覚える
          </button>
        </div>
      </div>
      {large && (
        <div className="vision-large" title="クリックで閉じる" onClick={() => setLarge(null)}>
          <img src={large} alt="" />
        </div>
      )}
    </div>
  );
}
