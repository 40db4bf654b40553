// The practice player shared by every audio page: one loaded file played through a granular
// node (speed and key apart from each other), an A-B loop, and a volume stage. The position is
// never stored while playing: it is computed from the audio clock and an anchor.
import type { LoadValues } from './files';

export interface PlayerSnapshot {
  fileKey: string;
  a: number | null;
  b: number | null;
  loop: boolean;
  speed: number;
  key: number;
  volume: number;
  dur: number;
  playing: boolean;
}

/// The playback node the player drives (a granular player of the synthesis library).
export interface PlaybackNode {
  loop: boolean;
  loopStart: number;
  loopEnd: number;
  playbackRate: number;
  detune: number;
  start(offset: number): void;
  stop(): void;
  dispose(): void;
}

/// What the player needs of the audio library; tests give it a clock of their own.
export interface AudioBackend {
  /// The audio clock, in seconds.
  now(): number;
  /// Starts the audio output when it is not running yet (the first play after page load).
  resume(): Promise<void>;
  /// Decodes a data URL; answers the sound and its length in seconds.
  decode(dataUrl: string): Promise<{ sound: unknown; duration: number }>;
  createNode(sound: unknown): PlaybackNode;
  /// Sets the volume stage (created on first use) in decibels, -Infinity for silence.
  setStageDb(db: number): void;
}

export const DEFAULTS: LoadValues = { a: null, b: null, loop: false, speed: 100, key: 0, volume: 1 };

const EMPTY: PlayerSnapshot = { fileKey: '', ...DEFAULTS, dur: 0, playing: false };

export const loopActive = (s: Pick<PlayerSnapshot, 'loop' | 'a' | 'b'>): boolean => s.loop && s.a !== null && s.b !== null && s.b > s.a;

/// With the loop active, a start position before A or at or after B becomes A.
export function loopClamp(s: Pick<PlayerSnapshot, 'loop' | 'a' | 'b'>, t: number): number {
  if (!loopActive(s)) return t;
  const a = s.a as number;
  const b = s.b as number;
  return t < a || t >= b ? a : t;
}

/// Where playback is at clock `now`, from an anchor {time, offset}.
export function positionAt(s: PlayerSnapshot, anchor: { time: number; offset: number }, now: number): number {
  if (!s.playing) return anchor.offset;
  let p = anchor.offset + (now - anchor.time) * (s.speed / 100);
  if (loopActive(s)) {
    const a = s.a as number;
    const b = s.b as number;
    if (p > b) p = a + ((p - a) % (b - a));
  }
  return Math.min(p, s.dur);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const volumeDb = (v: number) => (v <= 0 ? -Infinity : 20 * Math.log10(v));

export class AudioPlayer {
  private snap: PlayerSnapshot = EMPTY;
  private listeners = new Set<() => void>();
  private node: PlaybackNode | null = null;
  private anchor = { time: 0, offset: 0 };
  private loadSeq = 0;

  constructor(private readonly backend: AudioBackend) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): PlayerSnapshot => this.snap;

  private set(change: Partial<PlayerSnapshot>): void {
    this.snap = { ...this.snap, ...change };
    for (const l of this.listeners) l();
  }

  getPos(): number {
    return positionAt(this.snap, this.anchor, this.backend.now());
  }

  /// Loads a file; a path already loaded is left as it is (the values are not applied). A file
  /// that cannot be decoded leaves the player with nothing to play and rejects.
  async load(path: string, dataUrl: string, values: Partial<LoadValues> = {}): Promise<void> {
    if (this.snap.fileKey === path) return;
    const seq = ++this.loadSeq;
    this.disposeNode();
    const v = { ...DEFAULTS, ...values };
    this.set({ fileKey: path, a: v.a, b: v.b, loop: v.loop, speed: v.speed, key: v.key, volume: v.volume, dur: 0, playing: false });
    this.backend.setStageDb(volumeDb(v.volume));
    const { sound, duration } = await this.backend.decode(dataUrl);
    // A later load (or an unload) won meanwhile.
    if (seq !== this.loadSeq || this.snap.fileKey !== path) return;
    const node = this.backend.createNode(sound);
    this.node = node;
    this.set({ dur: duration });
    this.syncNode();
    node.playbackRate = this.snap.speed / 100;
    node.detune = this.snap.key * 100;
    this.anchor = { time: this.backend.now(), offset: loopClamp(this.snap, 0) };
  }

  private disposeNode(): void {
    const n = this.node;
    this.node = null;
    if (!n) return;
    try {
      n.stop();
    } catch {
      // Not started: nothing to stop.
    }
    n.dispose();
  }

  private syncNode(): void {
    const n = this.node;
    if (!n) return;
    n.loop = loopActive(this.snap);
    n.loopStart = this.snap.a ?? 0;
    n.loopEnd = this.snap.b ?? this.snap.dur;
  }

  private restartAt(t: number): void {
    const n = this.node;
    if (!n) return;
    try {
      n.stop();
    } catch {
      // Not started yet.
    }
    this.anchor = { time: this.backend.now(), offset: t };
    n.start(t);
  }

  async play(): Promise<void> {
    if (!this.node) return;
    await this.backend.resume();
    if (!this.node) return;
    const t = loopClamp(this.snap, this.getPos());
    this.restartAt(t);
    this.set({ playing: true });
  }

  pause(): void {
    const t = this.getPos();
    try {
      this.node?.stop();
    } catch {
      // Not started.
    }
    this.anchor = { time: this.backend.now(), offset: t };
    this.set({ playing: false });
  }

  toggle(): Promise<void> {
    if (this.snap.playing) {
      this.pause();
      return Promise.resolve();
    }
    return this.play();
  }

  /// Stops at the end of the file. A running A-B loop never ends; the loop switch alone (without
  /// a loop to run) does not keep playback sitting at the end.
  reachedEnd(): boolean {
    if (loopActive(this.snap)) return false;
    if (!this.snap.playing || this.getPos() < this.snap.dur - 0.02) return false;
    try {
      this.node?.stop();
    } catch {
      // Already stopped.
    }
    this.anchor = { time: this.backend.now(), offset: 0 };
    this.set({ playing: false });
    return true;
  }

  seekTo(t: number): void {
    const to = loopClamp(this.snap, clamp(t, 0, this.snap.dur));
    if (this.snap.playing) this.restartAt(to);
    else this.anchor = { ...this.anchor, offset: to };
    this.set({});
  }

  seekBy(d: number): void {
    this.seekTo(this.getPos() + d);
  }

  // Before a change that ends or breaks the loop, the anchor moves to where playback is, so the
  // reported position does not jump.
  private holdPosition(): void {
    this.anchor = { time: this.backend.now(), offset: this.getPos() };
  }

  setA(t: number | null): void {
    if (t === null && loopActive(this.snap)) this.holdPosition();
    this.set(t === null ? { a: null, loop: false } : { a: t });
    this.syncNode();
  }

  setB(t: number | null, loopFlag = true): void {
    if (t === null && loopActive(this.snap)) this.holdPosition();
    this.set(t === null ? { b: null, loop: false } : { b: t, loop: loopFlag ? true : this.snap.loop });
    this.syncNode();
  }

  setLoop(on: boolean): void {
    if (!on && loopActive(this.snap)) this.holdPosition();
    this.set({ loop: on });
    this.syncNode();
    if (on && this.snap.a !== null && this.getPos() < this.snap.a) this.seekTo(this.snap.a);
  }

  clearAB(): void {
    if (loopActive(this.snap)) this.holdPosition();
    this.set({ a: null, b: null, loop: false });
    this.syncNode();
  }

  shift(direction: 1 | -1): void {
    const { a, b, dur } = this.snap;
    if (a === null || b === null || b <= a) return;
    const len = b - a;
    if (direction > 0) this.set({ a: b, b: Math.min(dur, b + len) });
    else this.set({ b: a, a: Math.max(0, a - len) });
    this.syncNode();
    this.seekTo(this.snap.a as number);
  }

  setSpeed(v: number): void {
    if (this.snap.playing) this.holdPosition();
    const speed = clamp(Math.round(v), 50, 150);
    this.set({ speed });
    if (this.node) this.node.playbackRate = speed / 100;
  }

  setKey(v: number): void {
    const key = clamp(Math.round(v), -12, 12);
    this.set({ key });
    if (this.node) this.node.detune = key * 100;
  }

  setVolume(v: number): void {
    const volume = clamp(v, 0, 1);
    this.set({ volume });
    this.backend.setStageDb(volumeDb(volume));
  }

  unload(path?: string): void {
    if (path !== undefined && path !== this.snap.fileKey) return;
    this.loadSeq++;
    this.disposeNode();
    this.anchor = { time: 0, offset: 0 };
    this.set({ fileKey: '', playing: false, dur: 0 });
  }

  rekey(oldPath: string, newPath: string): void {
    if (this.snap.fileKey === oldPath) this.set({ fileKey: newPath });
  }
}
