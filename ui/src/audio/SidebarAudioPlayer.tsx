// The mini-player under a plugin session's sidebar card: shown while the page's player holds a
// file of that session's audio pages, so playback can be followed from another tab.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { readDirFiles, readFileDataUrl, readTextFile } from '../ipc';
import { baseName, dirName, formatTime, isAudioFile, loadValues, parseSettings } from './files';
import { SeekBar, usePlayerPosition } from './SeekBar';
import { loopActive } from './player';
import { audioPlayer } from './shared';

export function SidebarAudioPlayer({ workdir }: { workdir: string }) {
  const player = useSyncExternalStore(audioPlayer.subscribe, audioPlayer.getSnapshot);
  const shown = player.fileKey.startsWith(`${workdir.replace(/\/+$/, '')}/media_audio/`);
  const folder = shown ? dirName(player.fileKey) : '';
  const [files, setFiles] = useState<string[]>([]);
  useEffect(() => {
    if (!folder) return;
    let alive = true;
    readDirFiles(folder).then(
      (all) => alive && setFiles(all.filter(isAudioFile)),
      () => alive && setFiles([]),
    );
    return () => {
      alive = false;
    };
  }, [folder, player.fileKey]);
  const pos = usePlayerPosition(shown);
  if (!shown) return null;

  const step = async (d: 1 | -1) => {
    const at = files.indexOf(player.fileKey);
    if (files.length < 2 || at < 0) return;
    const next = files[(at + d + files.length) % files.length] as string;
    const settings = await readTextFile(`${folder}/settings.json`).then(parseSettings, () => ({}));
    try {
      const data = await readFileDataUrl(next);
      await audioPlayer.load(next, data.dataUrl, loadValues(settings, baseName(next)));
      await audioPlayer.play();
    } catch (err) {
      console.warn('[audio] could not play', next, err);
    }
  };
  const name = baseName(player.fileKey);
  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  return (
    <div className="sidebar-audio-player" onClick={stop} onMouseDown={stop} onPointerDown={stop}>
      <div className="sidebar-audio-title" title={name}>
        ♪ {name}
      </div>
      <div className="sidebar-audio-buttons">
        <button type="button" title="前の曲" disabled={files.length < 2} onClick={() => void step(-1)}>
          ⏮
        </button>
        <button type="button" className="sidebar-audio-toggle" title={player.playing ? '一時停止' : '再生'} onClick={() => void audioPlayer.toggle()}>
          {player.playing ? '❚❚' : '▶'}
        </button>
        <button type="button" title="次の曲" disabled={files.length < 2} onClick={() => void step(1)}>
          ⏭
        </button>
        <button type="button" title="停止" onClick={() => audioPlayer.unload()}>
          ■
        </button>
      </div>
      <SeekBar pos={pos} dur={player.dur} a={player.a} b={player.b} looping={loopActive(player)} onSeek={(t) => audioPlayer.seekTo(t)} />
      <div className="sidebar-audio-times">
        {formatTime(pos)} / {formatTime(player.dur)}
      </div>
    </div>
  );
}
