// An audio page of a plugin session: a practice player for the audio files of its folder
// (<working folder>/media_audio/<page id>), with the recorder on top. Loop points, speed, key
// and volume are remembered per file in the folder's settings.json.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { alertText, pluginDeleteFile, readDirFiles, readFileDataUrl, readTextFile, renamePluginFile, writePluginFileB64, writeTextFile } from '../ipc';
import { pluginIdOfPath } from '../common/pluginPaths';
import { AudioRecorderPanel } from './RecorderPanel';
import { useFileDrop } from '../common/fileDrop';
import {
  audioFolder,
  baseName,
  formatTime,
  importName,
  isAudioFile,
  loadValues,
  parseSettings,
  remember,
  renameTarget,
  settingsText,
  uniqueName,
  type AudioPageSettings,
  type FileValues,
} from './files';
import { audioPlayer } from './shared';
import { loopActive } from './player';
import { SeekBar, usePlayerPosition } from './SeekBar';

const SETTINGS_WRITE_DELAY_MS = 400;
const DOUBLE_PRESS_MS = 400;

const typing = (el: Element | null) => !!el && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement).isContentEditable);

export function AudioTab({ workdir, pageId }: { workdir: string; pageId: string }) {
  const folder = audioFolder(workdir, pageId);
  const player = useSyncExternalStore(audioPlayer.subscribe, audioPlayer.getSnapshot);
  const [files, setFiles] = useState<string[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [importing, setImporting] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const settings = useRef<AudioPageSettings>({});
  const writeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const presses = useRef({ a: -Infinity, b: -Infinity });
  const tabRef = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(240);

  const list = useCallback(async (): Promise<string[]> => {
    const all = await readDirFiles(folder).catch(() => [] as string[]);
    const audio = all.filter(isAudioFile);
    setFiles(audio);
    return audio;
  }, [folder]);

  // Mount: settings first, then the listing.
  useEffect(() => {
    let alive = true;
    readTextFile(`${folder}/settings.json`)
      .then(parseSettings, () => ({}))
      .then((s) => {
        if (!alive) return;
        settings.current = s;
        void list();
      });
    return () => {
      alive = false;
    };
  }, [folder, list]);

  useEffect(
    () => () => {
      // A change waiting to be written is written now.
      if (writeTimer.current) {
        clearTimeout(writeTimer.current);
        void writeTextFile(`${folder}/settings.json`, settingsText(settings.current)).catch(() => undefined);
      }
    },
    [folder],
  );

  const scheduleWrite = () => {
    if (writeTimer.current) clearTimeout(writeTimer.current);
    writeTimer.current = setTimeout(() => {
      writeTimer.current = null;
      void writeTextFile(`${folder}/settings.json`, settingsText(settings.current)).catch(() => undefined);
    }, SETTINGS_WRITE_DELAY_MS);
  };

  const selectedPath = selected !== null ? (files[selected] ?? null) : null;
  const isLoaded = selectedPath !== null && player.fileKey === selectedPath;

  const rememberChange = (change: FileValues) => {
    if (!selectedPath) return;
    const s = audioPlayer.getSnapshot();
    settings.current = remember(settings.current, baseName(selectedPath), change, s);
    scheduleWrite();
  };

  const loadFile = useCallback(async (path: string, values = loadValues(settings.current, baseName(path))) => {
    let data;
    try {
      data = await readFileDataUrl(path);
    } catch (err) {
      console.warn('[audio] read failed', path, err);
      return;
    }
    await audioPlayer.load(path, data.dataUrl, values).catch((err: unknown) => console.warn('[audio] decode failed', path, err));
  }, []);

  const select = (i: number) => {
    setSelected(i);
    const path = files[i];
    if (path && audioPlayer.getSnapshot().fileKey !== path) void loadFile(path);
  };

  // Selection follows the list and the player.
  useEffect(() => {
    if (files.length === 0) {
      setSelected(null);
      return;
    }
    const playing = files.indexOf(player.fileKey);
    if (playing >= 0) {
      setSelected(playing);
      return;
    }
    setSelected((cur) => {
      if (cur !== null && cur >= files.length) return 0;
      if (cur === null && !player.fileKey) {
        void loadFile(files[0] as string);
        return 0;
      }
      return cur;
    });
  }, [files, player.fileKey, loadFile]);

  const pos = usePlayerPosition(true);
  const shownPos = isLoaded ? pos : 0;

  // Sizing and focus.
  useEffect(() => {
    const el = tabRef.current;
    if (!el) return;
    const size = () => {
      const body = el.closest('.pane-body');
      if (body) body.scrollTop = 0;
      const bottom = body ? body.getBoundingClientRect().bottom : window.innerHeight;
      setHeight(Math.max(240, bottom - el.getBoundingClientRect().top - 20));
    };
    const focus = () => {
      if (!typing(document.activeElement)) el.focus({ preventScroll: true });
    };
    size();
    focus();
    const timers = [setTimeout(size, 200), setTimeout(size, 600), setTimeout(focus, 80)];
    window.addEventListener('resize', size);
    window.addEventListener('focus', focus);
    return () => {
      timers.forEach(clearTimeout);
      window.removeEventListener('resize', size);
      window.removeEventListener('focus', focus);
    };
  }, []);

  const pressA = () => {
    const now = performance.now();
    const prev = presses.current.a;
    presses.current.a = now;
    const s = audioPlayer.getSnapshot();
    if (s.a !== null) {
      if (now - prev < DOUBLE_PRESS_MS) {
        audioPlayer.setA(null);
        rememberChange({ a: null, loop: false });
      }
      return;
    }
    const p = audioPlayer.getPos();
    if (s.b !== null && s.b <= p) {
      audioPlayer.setB(null, false);
      audioPlayer.setA(p);
      rememberChange({ a: p, b: null, loop: audioPlayer.getSnapshot().loop });
      return;
    }
    audioPlayer.setA(p);
    rememberChange({ a: p });
  };

  const pressB = () => {
    const now = performance.now();
    const prev = presses.current.b;
    presses.current.b = now;
    const s = audioPlayer.getSnapshot();
    if (s.b !== null) {
      if (now - prev < DOUBLE_PRESS_MS) {
        audioPlayer.setB(null);
        rememberChange({ b: null, loop: false });
      }
      return;
    }
    const p = audioPlayer.getPos();
    if (s.a !== null && s.a >= p) return;
    audioPlayer.setB(p);
    rememberChange({ b: p, loop: true });
  };

  const toggleLoop = () => {
    const on = !audioPlayer.getSnapshot().loop;
    audioPlayer.setLoop(on);
    rememberChange({ loop: on });
  };
  const clearAB = () => {
    audioPlayer.clearAB();
    rememberChange({ a: null, b: null, loop: false });
  };
  const shift = (d: 1 | -1) => {
    audioPlayer.shift(d);
    const s = audioPlayer.getSnapshot();
    rememberChange({ a: s.a, b: s.b });
  };
  const setSpeed = (v: number) => {
    audioPlayer.setSpeed(v);
    rememberChange({ speed: audioPlayer.getSnapshot().speed });
  };
  const setKey = (v: number) => {
    audioPlayer.setKey(v);
    rememberChange({ key: audioPlayer.getSnapshot().key });
  };
  const setVolume = (v: number) => {
    audioPlayer.setVolume(v);
    rememberChange({ volume: audioPlayer.getSnapshot().volume });
  };
  const toggle = () => {
    if (selectedPath) void audioPlayer.toggle();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (typing(e.target as Element)) return;
    const s = audioPlayer.getSnapshot();
    const actions: Record<string, () => void> = {
      ' ': toggle,
      ArrowLeft: () => audioPlayer.seekBy(-5),
      ArrowRight: () => audioPlayer.seekBy(5),
      ',': pressA,
      '.': pressB,
      l: toggleLoop,
      '[': () => shift(-1),
      ']': () => shift(1),
      ArrowUp: () => setSpeed(s.speed + 5),
      ArrowDown: () => setSpeed(s.speed - 5),
      z: () => setKey(s.key - 1),
      x: () => setKey(s.key + 1),
    };
    const act = actions[e.key.length === 1 ? e.key.toLowerCase() : e.key];
    if (!act) return;
    e.preventDefault();
    e.stopPropagation();
    act();
  };

  const importPaths = async (paths: string[]) => {
    const audio = paths.filter(isAudioFile);
    if (audio.length === 0) return;
    setImporting(true);
    try {
      const taken = new Set((await readDirFiles(folder).catch(() => [] as string[])).map(baseName));
      for (const path of audio) {
        try {
          const f = await readFileDataUrl(path);
          const name = uniqueName(importName(f.name || 'audio'), taken);
          await writePluginFileB64(`${folder}/${name}`, f.dataUrl.slice(f.dataUrl.indexOf(',') + 1));
          taken.add(name);
        } catch (err) {
          console.warn('[audio] import failed', path, err);
        }
      }
    } finally {
      setImporting(false);
      await list();
    }
  };
  const hovering = useFileDrop(tabRef, (paths) => void importPaths(paths));

  const onSaved = async (path: string) => {
    await list();
    setSelected(null);
    const volume = audioPlayer.getSnapshot().volume;
    await loadFile(path, { a: null, b: null, loop: false, speed: 100, key: 0, volume });
  };

  const remove = async (path: string) => {
    const name = baseName(path);
    if (!window.confirm(`「${name}」を保存データごと削除しますか？`)) return;
    const pluginId = pluginIdOfPath(workdir);
    if (pluginId) {
      await pluginDeleteFile(pluginId, `media_audio/${pageId}/${name}`).catch((err: unknown) => console.warn('[audio] delete failed', err));
    }
    const next = { ...settings.current };
    delete next[name];
    settings.current = next;
    scheduleWrite();
    audioPlayer.unload(path);
    if (selectedPath === path) setSelected(null);
    await list();
  };

  const commitRename = async (path: string, typed: string) => {
    setRenaming(null);
    const oldName = baseName(path);
    const name = renameTarget(oldName, typed);
    if (!name) return;
    const to = `${folder}/${name}`;
    try {
      await renamePluginFile(path, to);
    } catch (err) {
      window.alert(alertText('リネームに失敗しました', err));
      return;
    }
    const next = { ...settings.current };
    const entry = next[oldName];
    if (entry) {
      next[name] = entry;
      delete next[oldName];
    }
    settings.current = next;
    scheduleWrite();
    audioPlayer.rekey(path, to);
    const listed = await list();
    const i = listed.indexOf(to);
    if (i >= 0) setSelected(i);
  };

  const looping = isLoaded && loopActive(player);
  return (
    <div
      ref={tabRef}
      className={hovering ? 'audio-tab is-drop-target' : 'audio-tab'}
      tabIndex={0}
      style={{ height }}
      onKeyDownCapture={onKeyDown}
      onMouseDown={(e) => {
        if (!typing(e.target as Element)) tabRef.current?.focus({ preventScroll: true });
      }}
    >
      <AudioRecorderPanel folder={folder} onSaved={onSaved} />
      {selectedPath ? (
        <div className="audio-player">
          {renaming === selectedPath ? (
            <input
              className="audio-rename"
              autoFocus
              defaultValue={baseName(selectedPath)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.nativeEvent.isComposing) void commitRename(selectedPath, e.currentTarget.value);
                else if (e.key === 'Escape') setRenaming(null);
              }}
              onBlur={(e) => {
                if (renaming === selectedPath) void commitRename(selectedPath, e.currentTarget.value);
              }}
            />
          ) : (
            <div className="audio-name" title={`${baseName(selectedPath)}（クリックで名前を変更）`} onClick={() => setRenaming(selectedPath)}>
              {baseName(selectedPath)}
            </div>
          )}
          <div className="audio-transport">
            <button type="button" className="audio-play" title="再生/一時停止 (Space)" onClick={toggle}>
              {isLoaded && player.playing ? '❚❚' : '▶'}
            </button>
            <span className="audio-pos">{formatTime(shownPos)}</span>
            <SeekBar
              pos={shownPos}
              dur={isLoaded ? player.dur : 0}
              a={isLoaded ? player.a : null}
              b={isLoaded ? player.b : null}
              looping={looping}
              onSeek={(t) => audioPlayer.seekTo(t)}
            />
            <span className="audio-dur">{formatTime(isLoaded ? player.dur : 0)}</span>
          </div>
          <div className="audio-controls">
            <div className="audio-segment">
              <span className="audio-segment-label">A-B</span>
              <button type="button" className="audio-a" title="A点 (,)" onClick={pressA}>
                A点
              </button>
              <span className="audio-a-time">{isLoaded && player.a !== null ? formatTime(player.a) : '--:--'}</span>
              <button type="button" className="audio-b" title="B点 (.)" onClick={pressB}>
                B点
              </button>
              <span className="audio-b-time">{isLoaded && player.b !== null ? formatTime(player.b) : '--:--'}</span>
              <button type="button" className={looping ? 'audio-loop is-on' : 'audio-loop'} title="ループ (L)" onClick={toggleLoop}>
                ⟲ ループ
              </button>
              <button type="button" className="audio-clear" title="A/B クリア" onClick={clearAB}>
                解除
              </button>
            </div>
            <div className="audio-segment">
              <span className="audio-segment-label">速度</span>
              <input type="range" className="audio-speed" min={50} max={150} step={5} value={player.speed} onChange={(e) => setSpeed(Number(e.target.value))} />
              <span className="audio-speed-value">{player.speed}%</span>
            </div>
            <div className="audio-segment">
              <span className="audio-segment-label">キー</span>
              <button type="button" className="audio-key-down" title="半音下げ (z)" onClick={() => setKey(player.key - 1)}>
                ♭
              </button>
              <span className="audio-key-value">{player.key > 0 ? `+${player.key}` : String(player.key)}</span>
              <button type="button" className="audio-key-up" title="半音上げ (x)" onClick={() => setKey(player.key + 1)}>
                ♯
              </button>
              {player.key !== 0 && (
                <button type="button" className="audio-key-reset" title="キーを戻す" onClick={() => setKey(0)}>
                  0
                </button>
              )}
            </div>
            <div className="audio-segment">
              <span className="audio-segment-label">音量</span>
              <input
                type="range"
                className="audio-volume"
                min={0}
                max={100}
                step={1}
                value={Math.round(player.volume * 100)}
                onChange={(e) => setVolume(Number(e.target.value) / 100)}
              />
              <span className="audio-volume-value">{Math.round(player.volume * 100)}%</span>
            </div>
          </div>
          <div className="audio-hint">Space:再生 / ←→:5秒 / [ ]:区間移動 / ↑↓:速度 / z x:キー / ,:A .:B / L:ループ</div>
        </div>
      ) : (
        <div className="audio-empty">
          <span className="audio-empty-icon">♫</span>
          <div>音声ファイル (MP3/WAV…) をここにドロップ</div>
          <div className="audio-empty-sub">A-Bループ・速度・キー・音量をファイルごとに記憶</div>
        </div>
      )}
      {files.length > 0 && (
        <ol className="audio-list">
          {files.map((f, i) => (
            <li key={f} className={i === selected ? 'audio-item is-selected' : 'audio-item'} data-path={f} onClick={() => select(i)}>
              <span className="audio-item-name">{`${i + 1}. ${baseName(f)}`}</span>
              {player.fileKey === f && player.playing && (
                <span className="audio-item-playing" title="再生中">
                  ♪
                </span>
              )}
              <button
                type="button"
                className="audio-item-delete"
                title="削除"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(f);
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ol>
      )}
      {importing && (
        <div className="audio-importing">
          <span className="audio-spinner" />
          取り込み中…
        </div>
      )}
      {hovering && <div className="audio-drop-hint">音声をドロップして追加</div>}
    </div>
  );
}
