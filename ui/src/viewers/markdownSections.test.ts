import { describe, expect, it } from 'vitest';
import { splitSections } from './markdownSections';

describe('sections of a large document', () => {
  it('cuts at headings outside fenced code and shares reference definitions', () => {
    const doc = ['intro', '# A', 'see [x][r]', '```', '# not a heading', '```', '## B', '~~~~', '# still code', '~~~', '~~~~', '### C', '[r]: https://e.x/'].join('\n');
    const shared = '\n\n[r]: https://e.x/\n';
    expect(splitSections(doc)).toEqual([
      'intro' + shared,
      ['# A', 'see [x][r]', '```', '# not a heading', '```'].join('\n') + shared,
      ['## B', '~~~~', '# still code', '~~~', '~~~~'].join('\n') + shared,
      ['### C', '[r]: https://e.x/'].join('\n') + shared,
    ]);
  });

  it('keeps a document without headings whole', () => {
    expect(splitSections('a\nb')).toEqual(['a\nb']);
  });
});
