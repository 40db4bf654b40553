import { describe, expect, it } from 'vitest';
import { Feeder } from './feeder';

/// A feeder over named targets whose writes complete when the test says so.
function rig(slice = 4, lanes = 2) {
  const inFlight: Array<{ target: string; text: string; done: () => void }> = [];
  const parsed: Record<string, string> = {};
  const later: Array<() => void> = [];
  const feeder = new Feeder<string>(
    (target, bytes, done) => inFlight.push({ target, text: new TextDecoder().decode(bytes), done }),
    slice,
    lanes,
    (fn) => later.push(fn),
  );
  const enc = (t: string) => new TextEncoder().encode(t);
  /// Completes every write in flight, then runs the wake-ups they asked for.
  const finish = () => {
    const batch = inFlight.splice(0);
    for (const w of batch) {
      parsed[w.target] = (parsed[w.target] ?? '') + w.text;
      w.done();
    }
    for (const fn of later.splice(0)) fn();
    return batch.map((w) => `${w.target}:${w.text}`);
  };
  return { feeder, enc, finish, inFlight, parsed };
}

describe('output feeder', () => {
  it('keeps each terminal\'s bytes in order, one slice in flight per terminal', () => {
    const { feeder, enc, finish, parsed } = rig(4, 4);
    feeder.push('a', enc('abcdef'));
    feeder.push('a', enc('gh'));
    feeder.push('a', enc('ijklm'));
    const rounds: string[][] = [];
    for (let i = 0; i < 5; i++) rounds.push(finish());
    expect(rounds).toEqual([['a:abcd'], ['a:efgh'], ['a:ijkl'], ['a:m'], []]);
    expect(parsed.a).toBe('abcdefghijklm');
  });

  it('serves the terminals in turn and never more at once than it has lanes', () => {
    const { feeder, enc, finish, inFlight } = rig(2, 2);
    feeder.push('a', enc('a1a2a3'));
    feeder.push('b', enc('b1b2'));
    feeder.push('c', enc('c1'));
    expect(inFlight.map((w) => w.target)).toEqual(['a', 'b']);
    expect(finish()).toEqual(['a:a1', 'b:b1']);
    // The rests of a and b were in line before c arrived; a goes to the back again after.
    expect(inFlight.map((w) => `${w.target}:${w.text}`)).toEqual(['a:a2', 'b:b2']);
    expect(finish()).toEqual(['a:a2', 'b:b2']);
    expect(finish()).toEqual(['c:c1', 'a:a3']);
    expect(finish()).toEqual([]);
  });

  it('hands a terminal alone in line its next slice at once, and makes it wait its turn otherwise', () => {
    const inFlight: Array<{ target: string; text: string; done: () => void }> = [];
    let wakes = 0;
    // A slice that went out without a wake-up was handed over inside the completion.
    const feeder = new Feeder<string>(
      (target, bytes, done) => inFlight.push({ target, text: new TextDecoder().decode(bytes), done }),
      2,
      1,
      (fn) => {
        wakes++;
        fn();
      },
    );
    const enc = (t: string) => new TextEncoder().encode(t);
    feeder.push('a', enc('a1a2a3'));
    inFlight.splice(0)[0]?.done();
    expect(inFlight.map((w) => w.text)).toEqual(['a2']);
    expect(wakes).toBe(0);
    // b comes in line behind the rest of a, which was put back in line when a2 went out.
    feeder.push('b', enc('b1'));
    inFlight.splice(0)[0]?.done();
    expect(inFlight.map((w) => `${w.target}:${w.text}`)).toEqual(['a:a3']);
    expect(wakes).toBe(1);
    inFlight.splice(0)[0]?.done();
    expect(inFlight.map((w) => `${w.target}:${w.text}`)).toEqual(['b:b1']);
    expect(wakes).toBe(2);
  });

  it('joins small chunks into one slice and splits large ones', () => {
    const { feeder, enc, finish } = rig(5, 1);
    feeder.push('a', enc('ab'));
    // The first chunk went out at once; the rest gather behind it.
    feeder.push('a', enc('cd'));
    feeder.push('a', enc('efghijk'));
    expect([finish(), finish(), finish()]).toEqual([['a:ab'], ['a:cdefg'], ['a:hijk']]);
    expect(feeder.waiting('a')).toBe(0);
  });

  it('settles a delivery once its last byte is parsed, and one whose terminal went away', async () => {
    const { feeder, enc, finish } = rig(4, 1);
    const settled: string[] = [];
    void feeder.push('a', enc('abcdef')).then(() => settled.push('abcdef'));
    void feeder.push('a', enc('gh')).then(() => settled.push('gh'));
    const flush = () => new Promise((r) => setTimeout(r, 0));
    finish();
    await flush();
    expect(settled).toEqual([]);
    finish();
    await flush();
    expect(settled).toEqual(['abcdef', 'gh']);
    void feeder.push('b', enc('b1')).then(() => settled.push('b1'));
    void feeder.push('b', enc('b2')).then(() => settled.push('b2'));
    feeder.drop('b');
    await flush();
    expect(settled).toEqual(['abcdef', 'gh', 'b2']);
    expect(await feeder.push('c', new Uint8Array(0))).toBeUndefined();
  });

  it('frees the lane of a terminal that goes away and forgets its bytes', () => {
    const { feeder, enc, finish, inFlight } = rig(2, 1);
    feeder.push('a', enc('a1a2'));
    feeder.push('b', enc('b1'));
    expect(inFlight.map((w) => w.target)).toEqual(['a']);
    const stale = inFlight.splice(0);
    feeder.drop('a');
    // Its late answer changes nothing; b goes next.
    stale[0]?.done();
    feeder.push('b', enc('b2'));
    expect(finish()).toEqual(['b:b1']);
    expect(finish()).toEqual(['b:b2']);
    expect(feeder.waiting('a')).toBe(0);
  });
});
