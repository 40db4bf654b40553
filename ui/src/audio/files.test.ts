// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatTime, importName, loadValues, recordingName, remember, renameTarget, uniqueName, isAudioFile } from './files';

describe('imported names', () => {
  it.each([
    ['練習.mp3', '練習.mp3'],
    ['課題.mp3', '課題.mp3'],
    ['Übung 1.wav', 'Übung_1.wav'],
    ['a/b\\c.ogg', 'a_b_c.ogg'],
    ['song (live)!.m4a', 'song__live__.m4a'],
    ['.hidden.mp3', '_hidden.mp3'],
    ['..', 'audio'],
    ['', 'audio'],
    // Decomposed kana (as some desktops hand names over) are stored composed.
    ['\u30AB\u3099.mp3', '\u30AC.mp3'],
  ])('%j is stored as %j', (original, stored) => {
    expect(importName(original)).toBe(stored);
  });

  it('two names of another script stay apart, and an existing file is never overwritten', () => {
    // The fault this pins: both names once became "__.mp3" and the second replaced the first.
    expect(importName('練習.mp3')).not.toBe(importName('課題.mp3'));
    const taken = new Set(['take.wav', 'take-2.wav', 'noext']);
    expect(uniqueName('take.wav', taken)).toBe('take-3.wav');
    expect(uniqueName('noext', taken)).toBe('noext-2');
    expect(uniqueName('new.wav', taken)).toBe('new.wav');
  });
});

describe('renames', () => {
  it.each([
    ['take1.wav', 'good', 'good.wav'],
    ['take1.wav', 'good.WAV', 'good.WAV'],
    ['take1.wav', '  good.mp3 ', 'good.mp3.wav'],
    ['take1.wav', 'take1.wav', null],
    ['take1.wav', '   ', null],
    ['.profile', 'x', 'x'],
    ['noext', 'other', 'other'],
  ])('%j typed as %j commits %j', (from, typed, to) => {
    expect(renameTarget(from, typed)).toBe(to);
  });
});

describe('per-file values', () => {
  it('a new file takes loop, speed, key and volume from _last but never its A and B', () => {
    let s = remember({}, 'one.wav', { a: 10, b: 14, loop: true, speed: 80, key: -2 }, { volume: 0.5, speed: 100, loop: false, key: 0 });
    expect(s._last).toEqual({ volume: 0.5, speed: 80, loop: true, key: -2 });
    expect(loadValues(s, 'two.wav')).toEqual({ a: null, b: null, loop: true, speed: 80, key: -2, volume: 0.5 });
    expect(loadValues(s, 'one.wav')).toEqual({ a: 10, b: 14, loop: true, speed: 80, key: -2, volume: 0.5 });
    s = remember(s, 'two.wav', { volume: 0.25 }, { volume: 0.25, speed: 100, loop: false, key: 0 });
    // one.wav has no volume of its own: it follows the latest change; its own speed stays.
    expect(loadValues(s, 'one.wav')).toMatchObject({ volume: 0.25, speed: 80 });
    expect(loadValues({}, 'x.wav')).toEqual({ a: null, b: null, loop: false, speed: 100, key: 0, volume: 1 });
  });
});

describe('texts', () => {
  it('times, recording names and audio extensions', () => {
    expect([0, 7.9, 65, -1, NaN, Infinity].map(formatTime)).toEqual(['0:00', '0:07', '1:05', '0:00', '0:00', '0:00']);
    expect(recordingName(new Date(2026, 0, 2, 3, 4, 5))).toBe('rec-20260102-030405.wav');
    expect(['a.MP3', 'b.flac', 'c.oga', 'd.txt', 'settings.json', 'e.wav.bak'].map(isAudioFile)).toEqual([true, true, true, false, false, false]);
  });
});
