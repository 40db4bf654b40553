// A session's Markdown file beside its terminal, read-only, re-read every 2 s while it is shown.
import { Component, createElement, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import type { Root } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { openUrl, shownError } from '../ipc';
import { usePolledText } from './polledText';
import { useMediaOverlay, useSessionStore } from '../store';
import { isImageName, isMediaName } from '../common/mediaNames';
import { Icon } from '../common/Icon';
import { ViewerFrame } from './ViewerFrame';
import { FIRST_SECTIONS, FIRST_VIEW_PX, MARGIN_PX, SectionHeights, anchorAt, scrollParent, sectionRange, topOf } from './markdownSections';
import { HeadingIndex } from './markdownHeadings';
import { fileTitle, folderOf, isMarkdownPath, previewAddress, resolveRelative, schemeOf } from './markdownLinks';
import { splitPieces, type Piece, type TablePart } from './markdownPieces';
import { ParseQueue, type WorkerLike } from './markdownParse';

export const MARKDOWN_POLL_MS = 2000;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/// The rendered document. Raw HTML comes out as its literal text; addresses pass the scheme
/// list; relative images load through the file-preview scheme and relative links never move the
/// page: a Markdown file opens in this viewer, an image, video or sound file in the media viewer,
/// any other file in the session's editor. Web addresses go to the desktop's browser.
type BodyProps = { text: string; path: string; onOpenMarkdown: (p: string) => void; onOpenFile: (p: string) => void };

/// A `#title` link: the heading with that id, looked for in this document only (several viewers
/// can show documents with the same titles).
type Jump = (id: string, from: HTMLElement) => void;
type PartProps = Omit<BodyProps, 'text'> & { tree: Root; table: TablePart | undefined; ids: Map<number, string> | undefined; onJump: Jump };

/// The id a `#…` link names; a malformed escape is taken as written.
const fragmentOf = (href: string) => {
  try {
    return decodeURIComponent(href.slice(1));
  } catch {
    return href.slice(1);
  }
};

const headingIn = (root: Element | null, id: string) => root?.querySelector<HTMLElement>(`[id="${CSS.escape(id)}"]`) ?? null;

/// A piece not parsed yet is shown as its text once it has waited this long.
const PENDING_SHOWN_MS = 150;
/// Newly parsed pieces are drawn up to about this many elements a frame (a table part of 25 rows
/// of 20 cells has 550): laying out a part of 1,000 table cells held WebKit's page for about
/// 100 ms (bench/markdown_stall_bench).
const DRAWN_A_FRAME = 600;

/// Texts up to this size are cut into pieces on the page, at once.
const CUT_IN_PAGE = 64 * 1024;
const NO_DOCUMENT: { text: string; pieces: Piece[] } = { text: '', pieces: [] };

// One idle worker is kept for the next viewer: starting one (loading and compiling the parser)
// delayed a document's first screen by up to about 90 ms (bench/viewer_window_bench).
let spareWorker: WorkerLike | null = null;
const spawnWorker = () => {
  const w = spareWorker ?? (new Worker(new URL('./markdownWorker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike);
  spareWorker = null;
  return w;
};
const releaseWorker = (w: WorkerLike) => {
  if (spareWorker) w.terminate();
  else spareWorker = w;
};

/// The document: only the pieces near the visible part are in the page, between two blocks
/// standing for those above and below at their measured (or else estimated) heights, so opening,
/// scrolling and the 2 s re-read cost about the same for 100 KB as for 4 MB. The pieces are
/// parsed in a worker, those in view first; a piece whose text did not change is not parsed or
/// rendered again, and one being parsed again keeps its previous drawing meanwhile.
export const MarkdownBody = memo(function MarkdownBody({ text: given, path, onOpenMarkdown, onOpenFile }: BodyProps) {
  const queueRef = useRef<ParseQueue | null>(null);
  queueRef.current ??= new ParseQueue(spawnWorker, undefined, releaseWorker);
  const queue = queueRef.current;
  // A long text is cut into pieces in the worker (cutting a table of 20,000 rows took the page
  // about 40 ms); what was shown stays until its pieces come.
  const small = useMemo(() => (given.length <= CUT_IN_PAGE ? { text: given, pieces: splitPieces(given) } : null), [given]);
  const [cut, setCut] = useState<{ text: string; pieces: Piece[] } | null>(null);
  useEffect(() => {
    if (small) return;
    let live = true;
    void queue.split(given).then((pieces) => live && setCut({ text: given, pieces: pieces ?? splitPieces(given) }));
    return () => {
      live = false;
    };
  }, [given, small, queue]);
  const doc = small ?? cut ?? NO_DOCUMENT;
  const { text, pieces } = doc;
  const sections = useMemo(() => pieces.map((p) => p.text), [pieces]);
  const startLines = useMemo(() => pieces.map((p) => p.line), [pieces]);
  const folder = folderOf(path);
  const [, setParsed] = useState(0);
  // The tree each place last showed, kept there while its new text is parsed.
  const shown = useRef(new Map<number, Root>());
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef(new SectionHeights());
  // The first drawing: the pieces that fill a view by their estimated heights.
  const firstRange = (): [number, number] => [
    0,
    Math.min(sections.length, FIRST_SECTIONS, sectionRange(heights.current.all(sections), 0, FIRST_VIEW_PX, 0)[1]),
  ];
  const [range, setRange] = useState<[number, number]>(firstRange);
  // The first pieces of a document that came after the first drawing.
  if (range[1] === 0 && sections.length > 0) setRange(firstRange());
  // What the reader sees at the top of the view, kept there as sections above it are measured.
  const anchor = useRef<{ index: number; offset: number } | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const headings = useMemo(() => new HeadingIndex(text, startLines), [text, startLines]);
  // A heading asked for whose section was not in the page yet: shown once it has been laid out.
  const pendingJump = useRef<string | null>(null);

  const place = useCallback(() => {
    const el = box.current;
    const sc = scroller.current;
    // A hidden viewer (set aside under the office, say) measures nothing.
    if (!el || !sc || sc.clientHeight === 0) return;
    const all = heights.current.all(sections);
    const top = sc.scrollTop - (el.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop);
    anchor.current = anchorAt(all, top);
    const next = sectionRange(all, top, sc.clientHeight, MARGIN_PX);
    setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
  }, [sections]);

  // Before the measuring below, so that the first sections are measured in the first commit.
  useLayoutEffect(() => {
    const el = box.current;
    const sc = el ? scrollParent(el) : null;
    if (!sc) return;
    scroller.current = sc;
    let frame = 0;
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), place()));
    };
    sc.addEventListener('scroll', onScroll, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    resized?.observe(sc);
    place();
    return () => {
      sc.removeEventListener('scroll', onScroll);
      resized?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [place]);

  // The laid-out sections' heights are measured before paint; what the reader saw at the top
  // of the view stays there, and the range is worked out again from the true heights.
  useLayoutEffect(() => {
    const el = box.current;
    const sc = scroller.current;
    if (!el || !sc || sc.clientHeight === 0) return;
    const shown = el.querySelectorAll<HTMLElement>(':scope > .markdown-section');
    let changed = false;
    shown.forEach((s) => {
      const i = Number(s.dataset.index);
      changed = heights.current.set(i, sections[i]!, s.offsetHeight) || changed;
    });
    if (pendingJump.current !== null) {
      const target = headingIn(el, pendingJump.current);
      if (target) {
        pendingJump.current = null;
        target.scrollIntoView();
        place();
        return;
      }
    }
    const a = anchor.current;
    if (!changed || !a) return;
    const all = heights.current.all(sections);
    const offsetOfBox = el.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
    const want = offsetOfBox + topOf(all, a.index) + a.offset;
    if (Math.abs(sc.scrollTop - want) >= 1) sc.scrollTop = want;
    place();
  });

  const onJump = useCallback<Jump>(
    (id) => {
      const el = box.current;
      const sc = scroller.current;
      const index = headings.sectionOf(id);
      if (!el || !sc || index === undefined) return;
      const inPage = headingIn(el, id);
      if (inPage) {
        inPage.scrollIntoView();
        return;
      }
      // Bring the heading's section in at its place; its own position is taken once laid out.
      pendingJump.current = id;
      const all = heights.current.all(sections);
      const offsetOfBox = el.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
      sc.scrollTop = offsetOfBox + topOf(all, index);
      const top = topOf(all, index);
      anchor.current = anchorAt(all, top);
      setRange(sectionRange(all, top, sc.clientHeight, MARGIN_PX));
    },
    [headings, sections],
  );

  const [from, to] = [Math.min(range[0], sections.length), Math.min(range[1], sections.length)];

  // Trees that arrive are drawn together, at most once a frame.
  useEffect(() => {
    let frame = 0;
    const off = queue.subscribe(() => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), setParsed((n) => n + 1)));
    });
    return () => {
      off();
      cancelAnimationFrame(frame);
    };
  }, [queue]);
  useEffect(() => () => queue.close(), [queue]);
  // The pieces laid out, from the one at the top of the view on, then those above it.
  useEffect(() => {
    const top = Math.max(from, Math.min(anchor.current?.index ?? from, to));
    const order = [...pieces.slice(top, to), ...pieces.slice(from, top).reverse()];
    queue.want(
      order.filter((p) => p.kind !== 'plain').map((p) => p.text),
      folder,
    );
  });

  // Only the places laid out keep their drawing; the queue keeps the trees of the others.
  for (const k of shown.current.keys()) if (k < from || k >= to) shown.current.delete(k);
  // Pieces parsed but not drawn yet beyond this frame's share wait for the next frame.
  let share = DRAWN_A_FRAME;
  let deferred = false;
  useEffect(() => {
    if (!deferred) return;
    const frame = requestAnimationFrame(() => setParsed((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  });

  const all = heights.current.all(sections);
  const above = topOf(all, from);
  const below = topOf(all, sections.length) - topOf(all, to);
  return (
    <div ref={box} className="markdown-sections" data-sections={sections.length} data-from={from} data-to={to}>
      <div className="markdown-pending" style={{ height: above }} />
      {pieces.slice(from, to).map((p, k) => {
        const index = from + k;
        const parsed = p.kind === 'plain' ? undefined : queue.get(p.text, folder);
        const before = shown.current.get(index);
        let tree: Root | undefined;
        let waiting = p.kind !== 'plain' && !parsed;
        if (parsed && 'tree' in parsed && (parsed.tree === before || share > 0)) {
          if (parsed.tree !== before) share -= parsed.size;
          shown.current.set(index, (tree = parsed.tree));
        } else if (parsed && 'tree' in parsed) {
          deferred = waiting = true;
          tree = before;
        } else if (waiting) tree = before;
        return (
          <div key={index} className="markdown-section" data-index={index} data-piece={tree ? 'tree' : 'text'}>
            {tree ? (
              <MarkdownPart
                tree={tree}
                table={p.table}
                path={path}
                onOpenMarkdown={onOpenMarkdown}
                onOpenFile={onOpenFile}
                ids={headings.idsOf(index)}
                onJump={onJump}
              />
            ) : (
              <PlainPiece text={p.text} waiting={waiting} />
            )}
          </div>
        );
      })}
      <div className="markdown-pending" style={{ height: below }} />
    </div>
  );
});

/// A piece as its text: one the parser gave up on or cannot take, or one still waiting for its
/// tree (kept out of sight for a moment, so that a document parsed at once does not flicker).
function PlainPiece({ text, waiting }: { text: string; waiting: boolean }) {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!waiting) return;
    const t = setTimeout(() => setLate(true), PENDING_SHOWN_MS);
    return () => clearTimeout(t);
  }, [waiting]);
  return (
    <pre className="markdown-plain" style={waiting && !late ? { visibility: 'hidden' } : undefined}>
      {text}
    </pre>
  );
}

// WebKit's media player does not load from the file-preview scheme, so a video or sound file is
// fetched through it and played from memory; the previous such copy is let go.
let playedCopy: string | null = null;

async function openInMediaViewer(target: string) {
  const name = fileTitle(target);
  let src = previewAddress(target);
  if (!isImageName(target)) {
    try {
      const got = await fetch(src);
      if (!got.ok) throw new Error(`${got.status}`);
      const url = URL.createObjectURL(await got.blob());
      if (playedCopy) URL.revokeObjectURL(playedCopy);
      playedCopy = url;
      src = url;
    } catch {
      // The address itself, for a player that can load it.
    }
  }
  useMediaOverlay.getState().openMedia([{ name, src }]);
}

const HEADING_TAGS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'] as const;

const MarkdownPart = memo(function MarkdownPart({ tree, table, path, onOpenMarkdown, onOpenFile, ids, onJump }: PartProps) {
  const folder = folderOf(path);
  const components = useMemo<Components>(
    () => ({
      ...Object.fromEntries(
        HEADING_TAGS.map((tag) => [
          tag,
          ({ node, ...rest }: { node?: { position?: { start: { line: number } } } }) =>
            createElement(tag, { ...rest, id: node?.position ? ids?.get(node.position.start.line) : undefined }),
        ]),
      ),
      a: ({ href, children, node: _node, ...rest }) => (
        <a
          {...rest}
          href={href || undefined}
          onClick={(e) => {
            e.preventDefault();
            if (!href) return;
            if (schemeOf(href) !== null) {
              void openUrl(href).catch(() => undefined);
              return;
            }
            const target = resolveRelative(href, folder);
            if (!target) {
              if (href.startsWith('#')) onJump(fragmentOf(href), e.currentTarget);
              return;
            }
            if (isMarkdownPath(target)) onOpenMarkdown(target);
            else if (isMediaName(target)) void openInMediaViewer(target);
            else onOpenFile(target);
          }}
        >
          {children}
        </a>
      ),
      ...(table && tableParts(table)),
    }),
    [folder, onOpenMarkdown, onOpenFile, ids, onJump, table],
  );
  return toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true });
});

/// A part of a long table: its columns as wide as the table's first rows want, the same in every
/// part, so that the parts line up as one table; the header row is shown by the first only.
function tableParts({ first, widths }: TablePart): Components {
  const column = (w: number) => `calc(${w}ch + 17px)`;
  const width = `calc(${widths.reduce((a, b) => a + b, 0)}ch + ${17 * widths.length}px)`;
  return {
    table: ({ node: _node, children, ...rest }) => (
      <table {...rest} className="markdown-table-part" style={{ width }}>
        <colgroup>
          {widths.map((w, i) => (
            <col key={i} style={{ width: column(w) }} />
          ))}
        </colgroup>
        {children}
      </table>
    ),
    ...(first ? {} : { thead: () => null }),
  };
}

/// A document the renderer cannot draw (nesting deep enough to exhaust the stack, say) shows the
/// failure in the body instead of taking the window down; the next text tries again.
class RenderGuard extends Component<{ text: string; children: ReactNode }, { failed: string | null; text: string }> {
  override state = { failed: null as string | null, text: this.props.text };
  static getDerivedStateFromError(e: unknown) {
    return { failed: errorText(e) };
  }
  static getDerivedStateFromProps(props: { text: string }, state: { failed: string | null; text: string }) {
    return props.text === state.text ? null : { failed: null, text: props.text };
  }
  override render() {
    return this.state.failed !== null ? <pre className="viewer-error">{`render: ${this.state.failed}`}</pre> : this.props.children;
  }
}

/// The viewer of one file; the pane's gate (viewerGates) shows it while the session has a path.
export function MarkdownViewerOf({ sessionId, path, layout }: { sessionId: string; path: string; layout: unknown }) {
  const { text, error } = usePolledText(path, MARKDOWN_POLL_MS);
  const store = useSessionStore.getState;
  const openHere = useMemo(() => (p: string) => useSessionStore.getState().setMarkdownPath(sessionId, p), [sessionId]);
  const openInEditor = useMemo(() => (p: string) => useSessionStore.getState().setEditorPath(sessionId, p), [sessionId]);
  return (
    <ViewerFrame
      kind="markdown"
      className="markdown-viewer"
      sid={sessionId}
      layout={layout}
      onLayout={(l) => store().setMarkdownLayout(sessionId, l)}
      onClose={() => store().setMarkdownPath(sessionId, null)}
      title={`📄 ${fileTitle(path)}`}
      tip={path}
      buttons={
        <button
          type="button"
          className="pane-btn to-editor-btn"
          title="エディタで開く (テキスト編集)"
          onClick={() => {
            store().setMarkdownPath(sessionId, null);
            store().setEditorPath(sessionId, path);
          }}
        >
          <Icon name="edit" />
        </button>
      }
    >
      {error !== null ? (
        <pre className="viewer-error" title={error}>
          {shownError(error).text}
        </pre>
      ) : (
        <div className="markdown-body">
          {text !== null && (
            <RenderGuard text={text}>
              <MarkdownBody text={text} path={path} onOpenMarkdown={openHere} onOpenFile={openInEditor} />
            </RenderGuard>
          )}
        </div>
      )}
    </ViewerFrame>
  );
}
