// The side panel of the main session's folder: a lazily read file tree that opens files in the
// viewer beside the session, and a git view that stages, unstages and commits.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  alertText,
  errorOf,
  gitAdd,
  gitCommit,
  gitReset,
  gitStatusFiles,
  readDir,
  sessionWrite,
  shownName,
  type DirEntry,
  type GitStatusFile,
  type ShownError,
} from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import { useLatest } from '../common/useLatest';
import { fileIcon, filesBelow, gitTree, joinPath, lastPart, previewUrl, routeOf, statusLetter, type GitDir } from './fileKinds';
import './workspace.css';

const store = useSessionStore;
const GIT_POLL_MS = 3000;
const SUGGEST_PROMPT =
  'git diff --staged を確認して、ステージ済みの変更に対する簡潔で分かりやすいコミットメッセージを1案、日本語で提案してください。要点だけ短く。\r';

function openFile(sessionId: string, path: string, name: string) {
  const route = routeOf(name);
  if (route === 'markdown') store.getState().setMarkdownPath(sessionId, path);
  else if (route === 'preview') store.getState().setDevPreview(sessionId, { url: previewUrl(path), layout: 'floating' });
  else if (route === 'blocked') window.alert(`このファイル形式は korvane では開けません: ${name}\nターミナル側で開いてください。`);
  else store.getState().setEditorPath(sessionId, path);
}

const rowClass = (name: string) => (name.startsWith('.') ? 'ft-row hidden' : 'ft-row');

/// The rows of one folder's entries. File rows carry no state of their own, so that a folder of
/// many thousand files draws quickly; a click on one is read from its data attributes.
function Entries({ sessionId, dir, entries, depth }: { sessionId: string; dir: string; entries: DirEntry[]; depth: number }) {
  const dirs = entries.filter((e) => e.isDir);
  const files = entries.filter((e) => !e.isDir);
  return (
    <>
      {dirs.map((e) => (
        <DirRow key={e.name} sessionId={sessionId} dir={dir} name={e.name} depth={depth} />
      ))}
      {files.length > WINDOW_FROM ? <WindowedFiles dir={dir} files={files} depth={depth} /> : <FileRows dir={dir} files={files} depth={depth} />}
    </>
  );
}

function FileRows({ dir, files, depth }: { dir: string; files: DirEntry[]; depth: number }) {
  const pad = { paddingLeft: 8 + 12 * depth };
  return (
    <>
      {files.map((e) => (
        <div key={e.name} className={rowClass(e.name)} style={pad} title={shownName(joinPath(dir, e.name))} data-file={e.name} data-dir={dir}>
          <span className="ft-icon">{fileIcon(e.name)}</span>
          <span className="ft-name">{shownName(e.name)}</span>
        </div>
      ))}
    </>
  );
}

/// A long run of file rows draws only the rows within sight of the panel's scroll area.
const WINDOW_FROM = 400;
const ROW_PX = 20;
const OVERSCAN = 30;

function WindowedFiles({ dir, files, depth }: { dir: string; files: DirEntry[]; depth: number }) {
  const block = useRef<HTMLDivElement | null>(null);
  const [range, setRange] = useState({ from: 0, to: 80 });
  useEffect(() => {
    const el = block.current;
    const body = el?.closest('.ft-body');
    if (!el || !body) return;
    const measure = () => {
      const top = el.getBoundingClientRect().top - body.getBoundingClientRect().top;
      const from = Math.max(0, Math.floor(-top / ROW_PX) - OVERSCAN);
      const to = Math.min(files.length, from + Math.ceil(body.clientHeight / ROW_PX) + 2 * OVERSCAN);
      setRange((r) => (r.from === from && r.to === to ? r : { from, to }));
    };
    measure();
    body.addEventListener('scroll', measure, { passive: true });
    const sizes = new ResizeObserver(measure);
    sizes.observe(body);
    return () => {
      body.removeEventListener('scroll', measure);
      sizes.disconnect();
    };
  }, [files.length]);
  return (
    <div
      ref={block}
      className="ft-window"
      data-rows={files.length}
      style={{ height: files.length * ROW_PX, paddingTop: range.from * ROW_PX, boxSizing: 'border-box' }}
    >
      <FileRows dir={dir} files={files.slice(range.from, range.to)} depth={depth} />
    </div>
  );
}

function DirRow({ sessionId, dir, name, depth }: { sessionId: string; dir: string; name: string; depth: number }) {
  const path = joinPath(dir, name);
  const [expanded, setExpanded] = useState(false);
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState<ShownError | null>(null);
  const cls = rowClass(name);
  const style = { paddingLeft: 8 + 12 * depth };
  const toggle = () => {
    if (entries === null && error === null) {
      readDir(path).then(
        (list) => setEntries(list),
        (err: unknown) => {
          setEntries([]);
          setError(errorOf(err));
        },
      );
    }
    setExpanded((e) => !e);
  };
  return (
    <>
      <div className={`${cls} ft-dir`} style={style} title={shownName(path)} onClick={toggle}>
        <span className="ft-chevron">{expanded ? '▾' : '▸'}</span>
        <span className="ft-icon">📁</span>
        <span className="ft-name">{shownName(name)}</span>
      </div>
      {expanded && error !== null && (
        <div className="ft-error" style={{ paddingLeft: 8 + 12 * (depth + 1) }} title={error.raw}>
          {error.text}
        </div>
      )}
      {expanded && entries && <Entries sessionId={sessionId} dir={path} entries={entries} depth={depth + 1} />}
    </>
  );
}

function FileTree({ sessionId, cwd, reload }: { sessionId: string; cwd: string; reload: number }) {
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState<ShownError | null>(null);
  const asked = useRef(cwd);
  useEffect(() => {
    asked.current = cwd;
    setEntries(null);
    setError(null);
  }, [cwd]);
  useEffect(() => {
    const folder = cwd;
    readDir(folder).then(
      (list) => {
        if (asked.current !== folder) return;
        setEntries(list);
        setError(null);
      },
      (err: unknown) => {
        if (asked.current !== folder) return;
        setEntries((e) => e ?? []);
        setError(errorOf(err));
      },
    );
  }, [cwd, reload]);
  if (entries === null && error === null) return <div className="ft-empty">読み込み中…</div>;
  return (
    <div
      className="ft-tree"
      key={cwd}
      onClick={(e) => {
        const row = (e.target as Element).closest<HTMLElement>('[data-file]');
        const name = row?.dataset.file;
        const dir = row?.dataset.dir;
        if (name !== undefined && dir !== undefined) openFile(sessionId, joinPath(dir, name), name);
      }}
    >
      {error !== null && (
        <div className="ft-error" title={error.raw}>
          {error.text}
        </div>
      )}
      {entries && <Entries sessionId={sessionId} dir={cwd} entries={entries} depth={0} />}
    </div>
  );
}

function GitFileRow({
  f,
  cwd,
  depth,
  mode,
  busy,
  run,
}: {
  f: GitStatusFile;
  cwd: string;
  depth: number;
  mode: 'stage' | 'unstage';
  busy: boolean;
  run: (op: () => Promise<void>) => void;
}) {
  const letter = statusLetter(f);
  return (
    <div className="git-row git-file" style={{ paddingLeft: 4 + 12 * depth }} title={shownName(f.path)}>
      <span className={`git-stat git-stat-${letter}`}>{letter}</span>
      <span className="git-name">{shownName(lastPart(f.path))}</span>
      <button
        type="button"
        className="git-act"
        disabled={busy}
        title={mode === 'stage' ? 'ステージ' : 'アンステージ'}
        onClick={() => run(() => (mode === 'stage' ? gitAdd(cwd, [f.path]) : gitReset(cwd, [f.path])))}
      >
        {mode === 'stage' ? '＋' : '−'}
      </button>
    </div>
  );
}

/// A level of the changed files' tree (the folder `dir`, `depth` levels in) and its folders.
interface GitLevelProps {
  dir: GitDir;
  depth: number;
  mode: 'stage' | 'unstage';
  busy: boolean;
  run: (op: () => Promise<void>) => void;
  cwd: string;
}

function GitLevel({ dir, depth, mode, busy, run, cwd }: GitLevelProps) {
  return (
    <>
      {dir.dirs.map((d) => (
        <GitFolder key={d.name} dir={d} depth={depth} mode={mode} busy={busy} run={run} cwd={cwd} />
      ))}
      {dir.files.map((f) => (
        <GitFileRow key={f.path} f={f} cwd={cwd} depth={depth} mode={mode} busy={busy} run={run} />
      ))}
    </>
  );
}

function GitFolder({ dir, depth, mode, busy, run, cwd }: GitLevelProps) {
  const [open, setOpen] = useState(true);
  const below = filesBelow(dir).map((f) => f.path);
  return (
    <>
      <div className="git-row git-folder" style={{ paddingLeft: 4 + 12 * depth }}>
        <button type="button" className="ft-tab git-chevron" onClick={() => setOpen((o) => !o)}>
          {open ? '▾' : '▸'}
        </button>
        <span className="git-name">📁 {shownName(dir.name)}</span>
        <span className="git-count">{below.length}</span>
        <button
          type="button"
          className="git-act"
          disabled={busy}
          title={mode === 'stage' ? 'フォルダごとステージ' : 'フォルダごと解除'}
          onClick={() => run(() => (mode === 'stage' ? gitAdd(cwd, below) : gitReset(cwd, below)))}
        >
          {mode === 'stage' ? '＋' : '−'}
        </button>
      </div>
      {open && <GitLevel dir={dir} depth={depth + 1} mode={mode} busy={busy} run={run} cwd={cwd} />}
    </>
  );
}

/// Reads the changed files now and every few seconds; a read still running skips the next turn.
function useGitFiles(cwd: string) {
  const [files, setFiles] = useState<GitStatusFile[]>([]);
  const running = useRef(false);
  const asked = useLatest(cwd);
  const read = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    const folder = cwd;
    try {
      const list = await gitStatusFiles(folder).catch(() => []);
      if (asked.current === folder) setFiles(list);
    } finally {
      running.current = false;
    }
  }, [cwd, asked]);
  useEffect(() => {
    void read();
    const t = setInterval(() => void read(), GIT_POLL_MS);
    return () => clearInterval(t);
  }, [read]);
  return [files, read] as const;
}

function GitView({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const [files, read] = useGitFiles(cwd);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const run = (op: () => Promise<void>) => {
    setBusy(true);
    void (async () => {
      try {
        await op();
      } catch (err) {
        window.alert(alertText('git 操作に失敗しました', err));
      }
      // A poll in flight would skip this read; wait for it.
      await read();
      setBusy(false);
    })();
  };
  if (files.length === 0) return <div className="ft-empty git-clean">変更はありません ✓</div>;
  const staged = files.filter((f) => f.staged);
  const changes = files.filter((f) => !f.staged);
  return (
    <div className="git-view">
      {staged.length > 0 && (
        <div className="git-commit">
          <textarea rows={2} placeholder="コミットメッセージ…" value={message} onChange={(e) => setMessage(e.target.value)} />
          <div className="git-commit-actions">
            <button
              type="button"
              className="git-suggest"
              title="セッションの Claude にメッセージを考えてもらう"
              onClick={() => void sessionWrite(sessionId, SUGGEST_PROMPT, 'system').catch(() => undefined)}
            >
              ✨ 考える
            </button>
            <button
              type="button"
              className="primary git-commit-btn"
              disabled={busy || message.trim() === ''}
              onClick={() =>
                run(async () => {
                  await gitCommit(cwd, message.trim());
                  setMessage('');
                })
              }
            >
              {staged.length}件をコミット
            </button>
          </div>
        </div>
      )}
      {staged.length > 0 && (
        <div className="git-group git-staged">
          <div className="git-group-head">
            <span>ステージ済み ({staged.length})</span>
            <button type="button" className="git-link" disabled={busy} onClick={() => run(() => gitReset(cwd, []))}>
              全解除
            </button>
          </div>
          <GitLevel dir={gitTree(staged)} depth={0} mode="unstage" busy={busy} run={run} cwd={cwd} />
        </div>
      )}
      {changes.length > 0 && (
        <div className="git-group git-changes">
          <div className="git-group-head">
            <span>変更 ({changes.length})</span>
            <button type="button" className="git-link" disabled={busy} onClick={() => run(() => gitAdd(cwd, []))}>
              全ステージ
            </button>
          </div>
          <GitLevel dir={gitTree(changes)} depth={0} mode="stage" busy={busy} run={run} cwd={cwd} />
        </div>
      )}
    </div>
  );
}

const rootName = (cwd: string) => (cwd.replace(/\/+$/, '') === '' ? '/' : lastPart(cwd));

export function FileTreePanel({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const [tab, setTab] = useState<'files' | 'git'>('files');
  const [reload, setReload] = useState(0);
  return (
    <div className="file-tree">
      <div className="ft-tabs">
        <button type="button" className={tab === 'files' ? 'ft-tab active' : 'ft-tab'} onClick={() => setTab('files')}>
          ファイル
        </button>
        <button type="button" className={tab === 'git' ? 'ft-tab active' : 'ft-tab'} title="Git" onClick={() => setTab('git')}>
          <Icon name="branch" size={12} />
          Git
        </button>
        <span className="ft-root" title={cwd}>
          {rootName(cwd)}
        </span>
        {tab === 'files' && (
          <button type="button" className="ft-refresh" title="再読込" onClick={() => setReload((n) => n + 1)}>
            ↻
          </button>
        )}
      </div>
      <div className="ft-body">
        {tab === 'files' ? <FileTree sessionId={sessionId} cwd={cwd} reload={reload} /> : <GitView sessionId={sessionId} cwd={cwd} />}
      </div>
    </div>
  );
}

/// The handle between the panel and the stage that sets the panel's width.
export function FileTreeResizer() {
  return (
    <div
      className="filetree-resizer"
      title="ドラッグで幅を変更"
      onMouseDown={(e) => {
        e.preventDefault();
        const startX = e.clientX;
        const startW = store.getState().fileTreeWidth;
        document.body.classList.add('resizing');
        const move = (m: MouseEvent) => store.getState().setFileTreeWidth(startW + m.clientX - startX);
        const up = () => {
          document.body.classList.remove('resizing');
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
}
