// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  HISTORY_MAX_BYTES,
  askAssistantAbout,
  historyPreview,
  historyWith,
  listHistory,
  noteFilePath,
  previewUrl,
  readNotePrefs,
  recordHistory,
  tabIdOfLink,
  type NoteFs,
} from './noteModel';
import { sidebarPage } from './NotesSidebar';

const HOUR = 3_600_000;
const NOW = Date.parse('2026-12-16T12:00:00Z');
const line = (at: number, md: string) => `${JSON.stringify({ at: new Date(at).toISOString(), md })}\n`;

function memoryFs(files: Record<string, string> = {}, failing: Record<string, string> = {}) {
  const dirs: string[] = [];
  const fs: NoteFs & { files: Record<string, string>; dirs: string[] } = {
    files,
    dirs,
    read: async (p) => {
      if (failing[p]) throw new Error(failing[p]);
      if (!(p in files)) throw new Error(`${p}: No such file or directory (os error 2)`);
      return files[p]!;
    },
    write: async (p, t) => {
      const dir = p.slice(0, p.lastIndexOf('/'));
      if (dir.endsWith('/.history') && !dirs.includes(dir)) throw new Error('no folder');
      files[p] = t;
    },
    createDir: async (p) => void dirs.push(p),
    now: () => NOW,
  };
  return fs;
}

describe('note links and addresses', () => {
  it.each([
    ['korvane://note/n1', 'n1'],
    ['korvane://note/', null],
    ['https://example.com/', null],
    ['korvane://notes/n1', null],
  ])('tab id of %s', (url, id) => expect(tabIdOfLink(url)).toBe(id));

  it.each([
    ['korvane://note/p12', 'korvane://note/p12'],
    ['https://example.com/a', 'https://example.com/a'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['javascript:alert(1)', ''],
    ['korvane-file://localhost/etc/passwd', ''],
    ['data:text/html,<script>1</script>', ''],
  ])('a preview keeps %s as %j', (url, kept) => expect(previewUrl(url)).toBe(kept));
});

describe('noteFilePath', () => {
  it.each([
    ['n1', '', '/w/notes/n1.md'],
    ['n1', 'notes/n1.md', '/w/notes/n1.md'],
    ['p1', 'other/x.md', '/w/other/x.md'],
    ['../x', '', null],
    ['a/b', '', null],
    ['a\\b', '', null],
    ['..', '', null],
    ['n1', '../outside.md', null],
    ['n1', 'notes/../../x.md', null],
    ['n1', '/etc/passwd', null],
  ])('page %j with file %j', (id, file, path) => expect(noteFilePath('/w', id, file)).toBe(path));
});

describe('note history', () => {
  it('records a text once, drops entries past 24 hours and lines that do not parse', () => {
    const text = line(NOW - 25 * HOUR, 'old') + 'not json\n' + line(NOW - HOUR, 'kept') + '\n';
    const next = historyWith(text, 'new', NOW)!;
    expect(next.split('\n')).toEqual([
      JSON.stringify({ at: new Date(NOW - HOUR).toISOString(), md: 'kept' }),
      JSON.stringify({ at: new Date(NOW).toISOString(), md: 'new' }),
      '',
    ]);
    expect(historyWith(next, 'new', NOW + 1000)).toBeNull();
  });

  it('creates the history folder and lists newest first, skipping what does not parse', async () => {
    const fs = memoryFs({ '/w/.history/n1.jsonl': line(NOW - 30 * HOUR, 'gone') + '{broken\n' + line(NOW - 2 * HOUR, 'first') });
    await recordHistory(fs, '/w', 'n1', 'second');
    expect(fs.dirs).toEqual(['/w/.history']);
    expect((await listHistory(fs, '/w', 'n1')).map((e) => e.md)).toEqual(['second', 'first']);
    expect(await listHistory(memoryFs(), '/w', 'n1')).toEqual([]);
    // A page id that is a path never reaches the file system.
    await recordHistory(fs, '/w', '../n1', 'x');
    expect(Object.keys(fs.files)).toEqual(['/w/.history/n1.jsonl']);
  });

  it("keeps a long note's history within what can be read back, oldest versions first to go", () => {
    // Versions of about 1 MB of three-byte characters: three fit, the fourth pushes the first out.
    const big = (c: string) => c.repeat(350_000);
    let text = '';
    for (const [i, c] of ['一', '二', '三', '四'].entries()) text = historyWith(text, big(c), NOW + i * 1000)!;
    const kept = text
      .trim()
      .split('\n')
      .map((l) => (JSON.parse(l) as { md: string }).md[0]);
    expect(kept).toEqual(['二', '三', '四']);
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(HISTORY_MAX_BYTES);
    // A version larger than a history may be is not recorded at all.
    expect(historyWith(text, big('五').repeat(4), NOW + 5000)).toBeNull();
  });

  it('leaves a history it cannot read as it is', async () => {
    const fs = memoryFs({ '/w/.history/n1.jsonl': line(NOW - HOUR, 'first') }, { '/w/.history/n1.jsonl': 'Permission denied (os error 13)' });
    await recordHistory(fs, '/w', 'n1', 'second');
    expect(fs.files['/w/.history/n1.jsonl']).toBe(line(NOW - HOUR, 'first'));
  });

  it('previews a version in one line of at most 60 characters', () => {
    expect(historyPreview('# 見出し\n\n  本文\tです')).toBe('# 見出し 本文 です');
    expect(historyPreview('x'.repeat(80))).toBe('x'.repeat(60));
    expect(historyPreview(' \n ')).toBe('(空)');
  });
});

describe('note preferences', () => {
  it('falls back to sans and dark for unknown or unreadable values', () => {
    const storage = { getItem: (k: string) => ({ 'korvane:note:/w:n1:font': 'comic', 'korvane:note:/w:n1:theme': 'light' })[k] ?? null };
    expect(readNotePrefs(storage, '/w', 'n1')).toEqual({ font: 'sans', theme: 'light' });
    expect(
      readNotePrefs(
        {
          getItem: () => {
            throw new Error('denied');
          },
        },
        '/w',
        'n1',
      ),
    ).toEqual({ font: 'sans', theme: 'dark' });
  });
});

describe('sidebarPage', () => {
  const pages = [
    { id: 'h', label: 'HTML', file: 'a.html', type: 'html' as const },
    { id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' as const },
    { id: 'n2', label: 'MD', file: 'notes/n2.md', type: 'note' as const },
  ];
  it.each([
    ['n2', 'n2'],
    ['deleted', 'n1'],
    ['', 'n1'],
  ])('sidebarNote %j shows %s', (chosen, id) => expect(sidebarPage(pages, chosen)?.id).toBe(id));
  it('falls back to the first page, and to none', () => {
    expect(sidebarPage([pages[0]!], '')?.id).toBe('h');
    expect(sidebarPage([], 'x')).toBeNull();
  });
});

describe('askAssistantAbout', () => {
  it('defocuses, quotes a non-blank text, then opens the dock', () => {
    const target = new EventTarget();
    const seen: string[] = [];
    for (const t of ['korvane:tab-defocus', 'korvane:assistant-prefill', 'korvane:open-assistant'])
      target.addEventListener(t, (e) => seen.push(`${t}${(e as CustomEvent<{ text?: string }>).detail?.text ?? ''}`));
    askAssistantAbout('  選択 ', target);
    askAssistantAbout('   ', target);
    expect(seen).toEqual(['korvane:tab-defocus', 'korvane:assistant-prefill選択', 'korvane:open-assistant', 'korvane:tab-defocus', 'korvane:open-assistant']);
  });
});
