import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { NotePreview } from './NotePreview';

afterEach(cleanup);

describe('NotePreview', () => {
  it('shows raw HTML as text and keeps only the allowed addresses', () => {
    const md =
      '<img src=x onerror="alert(1)">\n\n[js](javascript:alert(1)) [web](https://example.com/) [file](korvane-file://localhost/etc/passwd)\n\n- [x] done\n\n~~gone~~';
    const { container } = render(<NotePreview text={md} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
    const hrefs = [...container.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]);
    expect(hrefs).toEqual([
      ['js', null],
      ['web', 'https://example.com/'],
      ['file', null],
    ]);
    expect(container.querySelector('a[href^="https"]')?.getAttribute('rel')).toBe('noreferrer noopener');
    expect(container.querySelector('input[type=checkbox]')).not.toBeNull();
    expect(container.querySelector('del')?.textContent).toBe('gone');
  });

  it('opens a tab for a note link instead of navigating', () => {
    const opened: unknown[] = [];
    const on = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener('korvane:open-tab', on);
    const { getByText } = render(<NotePreview text="[別ノート](korvane://note/p42)" />);
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    fireEvent(getByText('別ノート'), ev);
    window.removeEventListener('korvane:open-tab', on);
    expect(opened).toEqual([{ tabId: 'p42' }]);
    expect(ev.defaultPrevented).toBe(true);
  });

  it('runs an artifact block in a frame with scripts only and no network, other code stays code', () => {
    const { container } = render(<NotePreview text={'```artifact\n<script>document.body.textContent=1</script>\n```\n\n```js\nx()\n```'} />);
    const frame = container.querySelector('iframe')!;
    expect(frame.getAttribute('title')).toBe('artifact');
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('srcdoc')).toMatch(
      /^<meta http-equiv="Content-Security-Policy" content="default-src 'none'.*<script>document.body.textContent=1<\/script>$/,
    );
    expect(container.querySelector('pre code.language-js')?.textContent).toBe('x()\n');
  });
});
