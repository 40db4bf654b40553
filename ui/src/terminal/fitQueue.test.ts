// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FitQueue, type FitSchedule } from './fitQueue';

/// A page clock run by hand: frames and tasks wait until the test lets them run.
function fakePage() {
  const frames: Array<() => void> = [];
  const tasks: Array<() => void> = [];
  const schedule: FitSchedule = { frame: (fn) => void frames.push(fn), task: (fn) => void tasks.push(fn) };
  const run = (queue: Array<() => void>) => queue.splice(0).forEach((fn) => fn());
  return { schedule, frames, tasks, frame: () => run(frames), task: () => run(tasks) };
}

describe('fits after a layout change', () => {
  it('waits for the frame, then fits one terminal per task in the order first asked, each once', () => {
    const page = fakePage();
    const fitted: string[] = [];
    const q = new FitQueue<string>((id) => fitted.push(id), page.schedule);
    for (const id of ['flood', 'a', 'flood', 'b', 'a']) q.request(id);
    expect(page.frames).toHaveLength(1);
    expect(page.tasks).toHaveLength(0);
    page.task();
    expect(fitted).toEqual([]);
    page.frame();
    expect(fitted).toEqual([]);
    page.task();
    expect(fitted).toEqual(['flood']);
    // The next one waits for a frame of its own, so what arrived meanwhile is drawn first.
    expect(page.tasks).toHaveLength(0);
    page.frame();
    page.task();
    expect(fitted).toEqual(['flood', 'a']);
    page.frame();
    page.task();
    expect(fitted).toEqual(['flood', 'a', 'b']);
    expect(page.frames).toHaveLength(0);
    expect(q.has('b')).toBe(false);
  });

  it('forgets a dropped terminal, asks again after the queue ran dry, and goes on past a failed fit', () => {
    const page = fakePage();
    const fitted: string[] = [];
    const q = new FitQueue<string>((id) => {
      if (id === 'broken') throw new Error('gone');
      fitted.push(id);
    }, page.schedule);
    q.request('gone');
    q.request('broken');
    q.request('c');
    q.drop('gone');
    page.frame();
    expect(() => page.task()).toThrow('gone');
    page.frame();
    page.task();
    expect(fitted).toEqual(['c']);
    expect(page.frames).toHaveLength(0);
    q.request('c');
    expect(page.frames).toHaveLength(1);
    page.frame();
    page.task();
    expect(fitted).toEqual(['c', 'c']);
  });

  it('does nothing when every waiting terminal was dropped', () => {
    const page = fakePage();
    const fitted: string[] = [];
    const q = new FitQueue<string>((id) => fitted.push(id), page.schedule);
    q.request('a');
    q.drop('a');
    page.frame();
    page.task();
    expect(fitted).toEqual([]);
    expect(page.frames).toHaveLength(0);
  });
});
