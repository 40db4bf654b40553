// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AudioPlayer, type AudioBackend, type PlaybackNode } from './player';

// A backend with a clock the test moves and nodes that record what they were told.
function fakeBackend() {
  const clock = { now: 0 };
  const nodes: Array<PlaybackNode & { starts: number[]; stops: number; disposed: boolean }> = [];
  const stage: number[] = [];
  const backend: AudioBackend = {
    now: () => clock.now,
    resume: async () => undefined,
    decode: async (url) => {
      if (url === 'bad') throw new Error('cannot decode');
      return { sound: url, duration: 30 };
    },
    createNode: () => {
      const n = {
        loop: false,
        loopStart: 0,
        loopEnd: 0,
        playbackRate: 1,
        detune: 0,
        starts: [] as number[],
        stops: 0,
        disposed: false,
        start(o: number) {
          n.starts.push(o);
        },
        stop() {
          n.stops++;
        },
        dispose() {
          n.disposed = true;
        },
      };
      nodes.push(n);
      return n;
    },
    setStageDb: (db) => stage.push(db),
  };
  return { backend, clock, nodes, stage };
}

describe('the player', () => {
  it('runs an A-B loop 10 to 14 and on from 10, and "]" moves the window to 14-18', async () => {
    const { backend, clock, nodes } = fakeBackend();
    const p = new AudioPlayer(backend);
    await p.load('/f.wav', 'ok', { a: 10, b: 14, loop: true });
    expect(nodes[0]).toMatchObject({ loop: true, loopStart: 10, loopEnd: 14 });
    await p.play();
    expect(nodes[0]?.starts).toEqual([10]);
    clock.now = 3;
    expect(p.getPos()).toBeCloseTo(13);
    clock.now = 5;
    expect(p.getPos()).toBeCloseTo(11);
    expect(p.reachedEnd()).toBe(false);
    p.shift(1);
    expect(p.getSnapshot()).toMatchObject({ a: 14, b: 18 });
    expect(p.getPos()).toBeCloseTo(14);
    expect(nodes[0]).toMatchObject({ loopStart: 14, loopEnd: 18 });
  });

  it('stops at the end when the loop switch is on but no loop is set', async () => {
    // The fault this pins: the end check looked at the switch alone and sat at the end "playing".
    const { backend, clock } = fakeBackend();
    const p = new AudioPlayer(backend);
    await p.load('/f.wav', 'ok', { loop: true });
    await p.play();
    clock.now = 29.99;
    expect(p.reachedEnd()).toBe(true);
    expect(p.getSnapshot().playing).toBe(false);
    expect(p.getPos()).toBe(0);
  });

  it('clamps speed and key, keeps the position across a speed change, and maps volume to decibels', async () => {
    const { backend, clock, nodes, stage } = fakeBackend();
    const p = new AudioPlayer(backend);
    await p.load('/f.wav', 'ok', { volume: 0.5 });
    expect(stage.at(-1)).toBeCloseTo(-6.02, 1);
    await p.play();
    clock.now = 4;
    p.setSpeed(150 + 5);
    expect(p.getSnapshot().speed).toBe(150);
    expect(p.getPos()).toBeCloseTo(4);
    clock.now = 6;
    expect(p.getPos()).toBeCloseTo(7);
    p.setKey(-13);
    expect(p.getSnapshot().key).toBe(-12);
    expect(nodes[0]?.detune).toBe(-1200);
    p.setVolume(0);
    expect(stage.at(-1)).toBe(-Infinity);
  });

  it('ignores a load of the loaded path, and a file that cannot be decoded leaves nothing to play', async () => {
    const { backend, nodes } = fakeBackend();
    const p = new AudioPlayer(backend);
    await p.load('/f.wav', 'ok', { speed: 80 });
    await p.load('/f.wav', 'ok', { speed: 120 });
    expect(p.getSnapshot().speed).toBe(80);
    await expect(p.load('/g.wav', 'bad')).rejects.toThrow('cannot decode');
    expect(nodes[0]?.disposed).toBe(true);
    await p.play();
    expect(p.getSnapshot().playing).toBe(false);
  });

  it('seeks into the loop, and setting the loop on before A jumps to A', async () => {
    const { backend } = fakeBackend();
    const p = new AudioPlayer(backend);
    await p.load('/f.wav', 'ok', { a: 10, b: 14, loop: false });
    p.seekTo(2);
    expect(p.getPos()).toBe(2);
    p.setLoop(true);
    expect(p.getPos()).toBe(10);
    p.seekTo(20);
    expect(p.getPos()).toBe(10);
    p.seekTo(99);
    expect(p.getPos()).toBe(10);
    p.clearAB();
    p.seekTo(99);
    expect(p.getPos()).toBe(30);
  });
});
