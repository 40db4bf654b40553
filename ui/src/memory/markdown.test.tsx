import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Markdown } from './markdown';

const html = (text: string) => render(<Markdown text={text} />).container.firstElementChild?.innerHTML;

describe('answer Markdown', () => {
  it('renders the blocks an answer uses', () => {
    expect(html('## 結論\n**alice** は `~/.claude/dev-memory/alice.md` にあります。')).toBe(
      '<h4>結論</h4><p><strong>alice</strong> は <code>~/.claude/dev-memory/alice.md</code> にあります。</p>',
    );
    expect(html('- **a**\n- *b*\n\n1. one\n2. ~~two~~')).toBe(
      '<ul><li><strong>a</strong></li><li><em>b</em></li></ul><ol><li>one</li><li><del>two</del></li></ol>',
    );
    expect(html('| name | path |\n|---|:---:|\n| a | `p` |')).toBe(
      '<table><thead><tr><th>name</th><th>path</th></tr></thead><tbody><tr><td>a</td><td><code>p</code></td></tr></tbody></table>',
    );
    expect(html('```\n<b>x</b>\n```\n> quoted\n> line two')).toBe(
      '<pre><code>&lt;b&gt;x&lt;/b&gt;</code></pre><blockquote><div class="markdown"><p>quoted<br>line two</p></div></blockquote>',
    );
  });

  it('never turns answer text into markup or script links', () => {
    const out = html('<img src=x onerror=alert(1)> [run](javascript:void) [site](https://example.com)');
    expect(out).toBe('<p>&lt;img src=x onerror=alert(1)&gt; <span>run</span> <a href="https://example.com" rel="noreferrer">site</a></p>');
  });
});
