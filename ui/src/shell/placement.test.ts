import { describe, expect, it } from 'vitest';
import { snapFrame, snapModeOfKey } from './placement';

describe('window placement', () => {
  it('the fallback frames fill their part of the work area, from the right edge for the right parts', () => {
    const area = { x: 10, y: 30, w: 901, h: 600 };
    expect(snapFrame('leftHalf', area)).toEqual({ x: 10, y: 30, w: 451, h: 600 });
    expect(snapFrame('rightHalf', area)).toEqual({ x: 460, y: 30, w: 451, h: 600 });
    expect(snapFrame('left23', area)).toEqual({ x: 10, y: 30, w: 601, h: 600 });
    expect(snapFrame('right23', area)).toEqual({ x: 310, y: 30, w: 601, h: 600 });
    expect(snapFrame('max', area)).toEqual(area);
  });

  it('keys: Ctrl+Shift with an arrow, Alt for two thirds; the down arrow is not one of them', () => {
    const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>>) =>
      snapModeOfKey({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
    expect(key('ArrowUp', { ctrlKey: true, shiftKey: true })).toBe('max');
    expect(key('ArrowLeft', { ctrlKey: true, shiftKey: true })).toBe('leftHalf');
    expect(key('ArrowRight', { metaKey: true, shiftKey: true, altKey: true })).toBe('right23');
    expect(key('ArrowLeft', { ctrlKey: true, shiftKey: true, altKey: true })).toBe('left23');
    expect(key('ArrowDown', { ctrlKey: true, shiftKey: true })).toBeNull();
    expect(key('ArrowLeft', { ctrlKey: true })).toBeNull();
    expect(key('ArrowLeft', { shiftKey: true })).toBeNull();
  });
});
