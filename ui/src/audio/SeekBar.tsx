// The seek bar and the playing position, shared by the audio page and the sidebar's player. The
// audio styles come with them: the sidebar's player is on the first screen, the page loads later.
import { useEffect, useState } from 'react';
import { audioPlayer } from './shared';
import './audio.css';

/// The position of the loaded file, read on every animation frame while mounted; the end of the
/// file is checked on the same frames.
export function usePlayerPosition(active: boolean): number {
  const [pos, setPos] = useState(0);
  useEffect(() => {
    if (!active) return;
    let frame = 0;
    const tick = () => {
      audioPlayer.reachedEnd();
      setPos(audioPlayer.getPos());
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [active]);
  return pos;
}

export function SeekBar({
  pos,
  dur,
  a,
  b,
  looping,
  onSeek,
}: {
  pos: number;
  dur: number;
  a: number | null;
  b: number | null;
  looping: boolean;
  onSeek: (t: number) => void;
}) {
  const pct = (t: number) => `${dur > 0 ? Math.min(100, Math.max(0, (t / dur) * 100)) : 0}%`;
  return (
    <div
      className="audio-seek"
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        if (r.width > 0 && dur > 0) onSeek(((e.clientX - r.left) / r.width) * dur);
      }}
    >
      <div className="audio-seek-fill" style={{ width: pct(pos) }} />
      {looping && a !== null && b !== null && <div className="audio-seek-loop" style={{ left: pct(a), width: `calc(${pct(b)} - ${pct(a)})` }} />}
      {a !== null && <div className="audio-seek-mark mark-a" style={{ left: pct(a) }} />}
      {b !== null && <div className="audio-seek-mark mark-b" style={{ left: pct(b) }} />}
      <div className="audio-seek-head" style={{ left: pct(pos) }} />
    </div>
  );
}
