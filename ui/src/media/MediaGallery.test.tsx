import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useMediaOverlay, useSessionStore } from '../store';
import { MediaGallery, mediaKind } from './MediaGallery';
import { MediaOverlay } from './MediaOverlay';

afterEach(cleanup);

const items = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `img${i + 1}.png`, src: `data:image/png;base64,${i}` }));
const bar = () => ({
  name: document.querySelector('.media-name')?.textContent,
  count: document.querySelector('.media-count')?.textContent,
  zoom: document.querySelector('.media-zoom')?.textContent,
  mode: document.querySelector('[title="表示モード切替"]')?.textContent,
});
const key = (k: string) => fireEvent.keyDown(document.querySelector('.media-gallery')!, { key: k });

describe('media gallery', () => {
  it('pages by the keys without wrapping and zooms within its bounds', () => {
    const close = vi.fn();
    render(<MediaGallery items={items(3)} autoFocus onClose={close} />);
    expect(document.activeElement?.className).toBe('media-gallery');
    expect(bar()).toEqual({ name: 'img1.png', count: '1 / 3', zoom: '100%', mode: '横幅に合わせる' });
    key('ArrowLeft');
    expect(bar().count).toBe('1 / 3');
    key('ArrowRight');
    key('ArrowDown'); // nothing to scroll in jsdom: the next item
    expect(bar().count).toBe('3 / 3');
    key('ArrowRight');
    expect(bar().count).toBe('3 / 3');
    key('+');
    expect(bar()).toMatchObject({ zoom: '125%', mode: '全体表示' });
    for (let i = 0; i < 20; i++) key('=');
    expect(bar().zoom).toBe('800%');
    key('0');
    expect(bar().zoom).toBe('100%');
    for (let i = 0; i < 20; i++) key('-');
    expect(bar().zoom).toBe('25%');
    key('ArrowUp');
    expect(bar()).toMatchObject({ count: '2 / 3', zoom: '100%' });
    key('Escape');
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('keeps the index inside a shrinking list; one item shows no rail; deletes from the rail without selecting', () => {
    const del = vi.fn();
    const { rerender } = render(<MediaGallery items={items(3)} onDelete={del} />);
    key('ArrowRight');
    key('ArrowRight');
    fireEvent.click(document.querySelectorAll('.media-thumb-del')[0]!);
    expect(del).toHaveBeenCalledWith(items(3)[0]);
    expect(bar().count).toBe('3 / 3');
    rerender(<MediaGallery items={items(2)} onDelete={del} />);
    expect(bar().count).toBe('2 / 2');
    rerender(<MediaGallery items={items(1)} onDelete={del} />);
    expect(document.querySelector('.media-rail')).toBeNull();
    rerender(<MediaGallery items={[]} onDelete={del} />);
    expect(document.querySelector('.media-gallery')).toBeNull();
  });

  it('opens the overlay only with addressed items, counts it as an overlay and closes on the backdrop', () => {
    useSessionStore.setState({ overlayCount: 0 });
    render(<MediaOverlay />);
    act(() => useMediaOverlay.getState().openMedia([{ name: 'x' }, { name: 'y', src: '' }]));
    expect(document.querySelector('.media-overlay')).toBeNull();
    act(() => useMediaOverlay.getState().openMedia([{ name: 'a', src: 'data:a' }, { name: 'b' }]));
    expect(bar().count).toBe('1 / 1');
    expect(useSessionStore.getState().overlayCount).toBe(1);
    fireEvent.mouseDown(document.querySelector('.media-gallery')!);
    expect(document.querySelector('.media-overlay')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.media-overlay')!);
    expect(document.querySelector('.media-overlay')).toBeNull();
    expect(useSessionStore.getState().overlayCount).toBe(0);
  });
});

describe('media kinds', () => {
  it.each([
    [{ name: 'a.png', src: 'data:image/png;base64,x' }, 'image'],
    [{ name: 'clip', src: 'data:video/webm;base64,x' }, 'video'],
    [{ name: 'x.png', src: 'data:audio/ogg;base64,x' }, 'audio'],
    [{ name: 'talk.MP3', src: 'korvane-file://localhost/t/talk.MP3' }, 'audio'],
    [{ name: 'v', src: 'korvane-file://localhost/t/v.webm?t=1' }, 'video'],
    [{ name: 'page.mp4.png', src: 'korvane-file://localhost/t/page.mp4.png' }, 'image'],
  ] as const)('%o is %s', (item, kind) => expect(mediaKind(item)).toBe(kind));

  it('plays a video item with controls', () => {
    render(<MediaGallery items={[{ name: 'clip.webm', src: 'korvane-file://localhost/c.webm' }]} />);
    expect(document.querySelector('.media-main video')?.hasAttribute('controls')).toBe(true);
  });
});
