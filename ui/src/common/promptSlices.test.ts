// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { promptSlices } from './promptSlices';

describe('prompt slices', () => {
  it('cuts 130 units into 60, 60 and 10', () => {
    expect(promptSlices('a'.repeat(130)).map((s) => s.length)).toEqual([60, 60, 10]);
  });

  it('keeps nothing for empty text and one slice for a short one', () => {
    expect(promptSlices('')).toEqual([]);
    expect(promptSlices('こんにちは')).toEqual(['こんにちは']);
  });

  it('never splits a surrogate pair at a slice boundary', () => {
    const text = 'a'.repeat(59) + '😀' + 'b'.repeat(60) + '👍🏽';
    const slices = promptSlices(text);
    expect(slices.join('')).toBe(text);
    expect(slices[0]).toBe('a'.repeat(59));
    expect(slices[1]).toBe('😀' + 'b'.repeat(58));
    for (const s of slices) {
      expect(s.length).toBeLessThanOrEqual(60);
      expect(s).not.toMatch(/[\ud800-\udbff]$|^[\udc00-\udfff]/);
    }
  });

  it('passes a lone surrogate through rather than looping', () => {
    const text = 'x'.repeat(59) + '\ud83d' + 'y';
    expect(promptSlices(text).join('')).toBe(text);
  });
});
