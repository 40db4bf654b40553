// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createChatGate, droppedRecords, familyOf, pageOwnMedia, viewerItems } from './artifactBridge';

describe('page messages', () => {
  it.each([
    ['korvane:chat-send', 'chat'],
    ['user-message', 'chat'],
    ['assistant', 'chat'],
    ['refresh', 'refresh'],
    ['korvane:ready', 'ready'],
    ['korvane:view', 'open-viewer'],
    ['korvane:blur', 'blur'],
    ['korvane:messages', null],
    ['toString', null],
    ['', null],
  ])('%j is of the %s family', (type, family) => expect(familyOf(type)).toBe(family));

  it('opens only the images that have an address, numbering unnamed ones', () => {
    expect(viewerItems({ files: [{ name: 'a.png', url: 'data:image/png;base64,AA' }, { name: 'b.png' }] })).toEqual([
      { name: 'a.png', src: 'data:image/png;base64,AA' },
    ]);
    expect(viewerItems({ images: [null, { src: 'data:image/gif,x' }, { dataUrl: 'data:video/mp4;base64,AA', src: 'data:image/png,y' }] })).toEqual([
      { name: '画像 2', src: 'data:image/gif,x' },
      { name: '画像 3', src: 'data:video/mp4;base64,AA' },
    ]);
    expect(viewerItems({ files: 'x', images: 3 })).toEqual([]);
  });

  // The address a page hands the host is the first it names: one the page does not hold makes
  // the element go, even beside an address that would pass.
  it('opens nothing the page does not hold itself', () => {
    expect(
      viewerItems({
        files: [
          { name: 'leak', url: 'http://127.0.0.1:9/a.png?leak=1' },
          { name: 'file', src: 'korvane-file://localhost/home/u/secret.png' },
          { name: 'first wins', dataUrl: 'https://example.com/a.png', src: 'data:image/png,x' },
          { name: 'ok', dataUrl: 'data:image/png;base64,AA' },
        ],
      }),
    ).toEqual([{ name: 'ok', src: 'data:image/png;base64,AA' }]);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['DATA:Image/JPEG;base64,AA', true],
    ["data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg'/>", true],
    ['data:image/vnd.microsoft.icon,AA', true],
    ['data:video/webm;base64,AA', true],
    ['data:audio/mpeg,AA', true],
    ['data:text/html,<script>alert(1)</script>', false],
    ['data:application/octet-stream;base64,AA', false],
    ['data:,x', false],
    ['data:image,x', false],
    ['data:image/', false],
    ['http://127.0.0.1:8000/a.png?leak=1', false],
    ['https://example.com/a.png', false],
    ['HTTPS://example.com/a.png', false],
    ['//example.com/a.png', false],
    [' https://example.com/data:image/png,x', false],
    ['\thttp://example.com/a.png', false],
    ['ht\ntp://example.com/a.png', false],
    ['file:///etc/hostname', false],
    ['korvane-file://localhost/home/u/a.png', false],
    ['korvane-ui://localhost/logo.svg', false],
    ['/home/u/.korvane/plugins/x/a.png', false],
    ['a.png', false],
    ['./a.png', false],
    ['../../outside.png', false],
    ['blob:null/1234', false],
    ['javascript:alert(1)', false],
    ['about:blank', false],
    ['', false],
  ])('%j is an address the page holds itself: %s', (src, ok) => expect(pageOwnMedia(src)).toBe(ok));

  it('takes a request once when a page posts it twice, and again after 2.5 s', () => {
    let t = 0;
    const gate = createChatGate(() => t);
    expect(gate('  グラフに  ')).toBe('グラフに');
    t = 100;
    expect(gate('グラフに')).toBeNull();
    expect(gate('別の依頼')).toBe('別の依頼');
    expect(gate('グラフに')).toBe('グラフに');
    t = 2599;
    expect(gate('グラフに')).toBeNull();
    t = 2600;
    expect(gate('グラフに')).toBe('グラフに');
    expect([gate('   '), gate(undefined), gate(42)]).toEqual([null, null, null]);
  });
});

describe('dropped files', () => {
  it('turns a PDF into one image per page and skips files that cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const records = await droppedRecords(['/d/report.PDF', '/d/broken.pdf', '/d/a.png', '/d/huge.bin', '/d/.pdf'], {
      pdfPages: async (p) => {
        if (p.includes('broken')) throw new Error('render failed');
        return p.endsWith('report.PDF') ? ['data:p1', 'data:p2', 'data:p3'] : ['data:x'];
      },
      dataUrl: async (p) => {
        if (p.endsWith('.bin')) throw new Error('too large');
        return { name: 'a.png', mime: 'image/png', size: 12, dataUrl: 'data:image/png;base64,AA' };
      },
    });
    expect(records).toEqual([
      { name: 'report.PDF (p1/3)', mime: 'image/png', size: 0, dataUrl: 'data:p1' },
      { name: 'report.PDF (p2/3)', mime: 'image/png', size: 0, dataUrl: 'data:p2' },
      { name: 'report.PDF (p3/3)', mime: 'image/png', size: 0, dataUrl: 'data:p3' },
      { name: 'a.png', mime: 'image/png', size: 12, dataUrl: 'data:image/png;base64,AA' },
      { name: '.pdf (p1/1)', mime: 'image/png', size: 0, dataUrl: 'data:x' },
    ]);
    expect(warn.mock.calls.map((c) => [c[0], c[1]])).toEqual([
      ['[plugin] skip dropped file', '/d/broken.pdf'],
      ['[plugin] skip dropped file', '/d/huge.bin'],
    ]);
  });
});
