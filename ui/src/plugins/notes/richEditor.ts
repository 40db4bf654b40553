// The rich-text note editor, loaded on demand into its own chunk: Crepe with its block menu on
// "/", code blocks whose languages load when first used, and KaTeX math.
//
// A long note is cut into parts at block boundaries (see noteParts), and only the parts near the
// view are editors; the others stand as empty blocks of their measured or estimated height, so
// opening, scrolling and typing cost the same in a long note as in a short one. Each part has
// its own undo history. A part never edited is written back as the very text it was read from.
import { Crepe } from '@milkdown/crepe';
import { editorViewCtx, parserCtx } from '@milkdown/kit/core';
import { listener } from '@milkdown/kit/plugin/listener';
import { trailingConfig } from '@milkdown/kit/plugin/trailing';
import { $prose, callCommand } from '@milkdown/kit/utils';
import type { Node, NodeType } from '@milkdown/kit/prose/model';
import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey, Selection, TextSelection, type PluginView } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, type EditorView } from '@milkdown/kit/prose/view';
import {
  headingIdGenerator,
  headingSchema,
  syncHeadingIdPlugin,
  syncListOrderPlugin,
  toggleEmphasisCommand,
  toggleStrongCommand,
  turnIntoTextCommand,
  wrapInHeadingCommand,
} from '@milkdown/kit/preset/commonmark';
import { HeadingIds, headingIdPlugin, headingIdsKey } from './headingIds';
import { listOrderPlugin } from './listOrder';
import { plainListItemView } from './listItemView';
import { caretBlockPlugin } from './caretBlock';
import { caretScroller } from './caretScroll';
import { findInDoc } from './noteFind';
import { headingLines, partChanges, partText, plainHeading, savedBytes, splitMarkdown, type SavedPart } from './noteParts';
import { typedTextPlugin } from './typedText';
import type { NoteDraft } from './noteSync';
import '@milkdown/crepe/theme/common/style.css';
import '@milkdown/crepe/theme/frame-dark.css';

export type RichCommand = { kind: 'heading'; level: 1 | 2 | 3 } | { kind: 'paragraph' } | { kind: 'strong' } | { kind: 'emphasis' };

export interface RichEditor {
  run(command: RichCommand): boolean;
  markdown(): string;
  /// Selects the next place after the last one found whose text holds `query` (any case),
  /// anywhere in the note; false when there is none.
  find(query: string): Promise<boolean>;
  /// Brings the heading whose anchor is `id` into view with the caret in it.
  jump(id: string): Promise<boolean>;
  focus(): void;
  destroy(): void;
}

/// The size of a part: Crepe makes an editor at a fraction of a millisecond per character, so a
/// part of this size is made within a frame or two.
export const PART_CHARS = 1_500;
/// The parts stand in groups of this many. A change in one part has the browser lay out again
/// each block around it along with all of that block's children: with every part in the note's
/// own block, each key cost a pass over all the parts of the note.
const GROUP_PARTS = 48;
/// How far beyond the view parts become editors, and how far they go before they are dropped.
const NEAR_PX = 600;
const FAR_PX = 5_000;
/// Parts beside the view are made only after a pause in typing this long, so that a key is
/// never kept waiting behind one.
const TYPING_PAUSE_MS = 400;
/// How long a place searched for or jumped to is held in the view.
const PIN_MS = 1_500;

export const RICH_PLACEHOLDER = '「/」でブロックや見出しを挿入 ・ テキストを選択 or 右クリックで書式変更';

interface Group {
  el: HTMLDivElement;
  /// The parts in it, from `from` up to `to`.
  from: number;
  to: number;
  /// How many of its parts are editors, or being made into one.
  live: number;
}

interface Part extends SavedPart {
  edited: boolean;
  /// Edited since `text` was last read from the editor.
  stale: boolean;
  el: HTMLDivElement;
  crepe: Crepe | null;
  view: EditorView | null;
  making: Promise<EditorView> | null;
  /// The editor this part last dropped, until it is gone from the part's block.
  dropping: Promise<void> | null;
  /// The counts of each heading anchor's base in the part, and the text they were counted from
  /// (null when counted from the editor).
  counts: { of: string | null; map: Map<string, number> } | null;
}

const hitKey = new PluginKey<DecorationSet>('KORVANE_FIND_HIT');

/// Where the last search hit is shown while the search field keeps the focus.
const findHitPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key: hitKey,
      state: {
        init: () => DecorationSet.empty,
        apply: (tr, set) => {
          const hit = tr.getMeta(hitKey) as [number, number] | null | undefined;
          if (hit === null) return DecorationSet.empty;
          if (hit) return DecorationSet.create(tr.doc, [Decoration.inline(hit[0], hit[1], { class: 'note-find-hit' })]);
          return set.map(tr.mapping, tr.doc);
        },
      },
      props: { decorations: (state) => hitKey.getState(state) },
    }),
);

/// A view of Crepe's that redraws its menu of buttons on every change of the editor (every typed
/// key) though it shows only now and then: it hears of a change only while `wanted` holds, and of
/// the first change after, which hides it.
function quietView(ctx: Ctx, spec: string, wanted: (view: EditorView) => boolean) {
  if (!ctx.isInjected(spec)) return;
  ctx.update(spec, (s: { view?: (view: EditorView) => PluginView }) => {
    const make = s.view;
    if (!make) return s;
    return {
      ...s,
      view(view: EditorView): PluginView {
        const inner = make(view);
        let heard = true;
        return {
          update(v, prev) {
            const wants = wanted(v);
            if (wants || heard) inner.update?.(v, prev);
            heard = wants;
          },
          destroy: () => inner.destroy?.(),
        };
      },
    };
  });
}

/// The selection toolbar shows over a selected range only, each of its buttons asking whether its
/// mark is active there. The block menu shows after a "/" at the start of a paragraph or once
/// opened by the block handle's button (it is shown then), and it filters its items by the text.
const quietMenus = (ctx: Ctx) => {
  quietView(ctx, 'CREPE_TOOLBAR_TOOLTIP_SPEC', (v) => !v.state.selection.empty);
  quietView(ctx, 'CREPE_MENU_SLASH_SPEC', (v) => {
    const { $head } = v.state.selection;
    return (
      ($head.parent.isTextblock && $head.parent.textContent.startsWith('/')) ||
      !!v.dom.parentElement?.querySelector(':scope > .milkdown-slash-menu[data-show="true"]')
    );
  });
};

interface TextParser {
  parse: (md: string) => Node;
  ids: HeadingIds;
  heading: NodeType;
}

/// The counts of the anchors' bases over `headings` (as written): those without inline Markdown
/// are taken as they read, the others through the parser, all at once.
function textCounts(p: TextParser, headings: string[]): Map<string, number> {
  const schema = p.heading.schema;
  const nodes: Node[] = [];
  const rich: string[] = [];
  for (const h of headings) {
    const plain = plainHeading(h);
    if (plain === null) rich.push(h);
    else nodes.push(p.heading.create(null, plain ? schema.text(plain) : null));
  }
  if (rich.length) p.parse(rich.join('\n\n')).forEach((n) => nodes.push(n));
  return nodes.length ? p.ids.counts(schema.topNodeType.create(null, nodes)) : new Map();
}

/// A part asked for after the note was closed is never made; whoever asked has nothing to do.
const closed = () => false;

const sameCounts = (a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>) => {
  if (a.size !== b.size) return false;
  for (const [base, n] of a) if (b.get(base) !== n) return false;
  return true;
};

const addCounts = (into: Map<string, number>, more: ReadonlyMap<string, number>) => {
  for (const [base, n] of more) into.set(base, (into.get(base) ?? 0) + n);
};

/// `onChange` hears of every change of the document at once and gets a reader of its Markdown:
/// a large note is serialized once per pause in typing, not once per key, and only its edited
/// parts; a save can take just the parts changed since the last one (`NoteDraft.changes`).
export async function createRichEditor(root: HTMLElement, initial: string, onChange: (draft: NoteDraft) => void): Promise<RichEditor> {
  const texts = splitMarkdown(initial, PART_CHARS, PART_CHARS);
  const lastIndex = texts.length - 1;
  // A long text that could not be cut (see noteParts) is one editor of the whole note.
  const whole = texts.length === 1 && initial.length > PART_CHARS;
  let gone = false;
  let changed = false;
  let last = initial;
  let active = 0;
  let lastKey = -Infinity;
  let hit: { part: number; to: number } | null = null;
  // Pixels per character of the parts measured so far, for the heights of the others.
  let measured = { px: 0, chars: 0 };
  const estimate = (text: string) => Math.max(24, Math.round(text.length * (measured.chars ? measured.px / measured.chars : 2)));

  const groups: Group[] = [];
  const parts: Part[] = texts.map((text, k) => {
    if (k % GROUP_PARTS === 0) {
      const el = document.createElement('div');
      el.className = 'note-parts';
      root.appendChild(el);
      groups.push({ el, from: k, to: Math.min(texts.length, k + GROUP_PARTS), live: 0 });
    }
    const el = document.createElement('div');
    el.className = whole ? 'note-part whole' : 'note-part';
    el.style.height = `${estimate(text)}px`;
    groups[groups.length - 1]!.el.appendChild(el);
    return { text, saved: text, savedBytes: null, edited: false, stale: false, el, crepe: null, view: null, making: null, dropping: null, counts: null };
  });
  // A group without an editor in it holds only blocks of set heights: the browser skips it when it
  // lays out and paints the page (see notes.css) and keeps it at their sum. The page's every frame,
  // a key's in any editor of the window included, cost more the longer the note while the browser
  // went through all of them: a key in a plain line over a 4 MB note took over twice as long to
  // its frame as with the note hidden (bench/notes_window_bench).
  const groupOf = (i: number) => groups[Math.floor(i / GROUP_PARTS)]!;
  const setHeight = (p: Part) => parseFloat(p.el.style.height) || 0;
  const rest = (g: Group) => {
    if (g.live > 0) {
      g.el.classList.remove('asleep');
      g.el.style.containIntrinsicSize = '';
      return;
    }
    let height = 0;
    for (let k = g.from; k < g.to; k++) height += setHeight(parts[k]!);
    g.el.style.containIntrinsicSize = `${height}px`;
    g.el.classList.add('asleep');
  };
  groups.forEach(rest);
  // Where part `i` lies in the page, worked out from its group's place in a group the browser skips.
  const spanOf = (i: number): { top: number; bottom: number } => {
    const g = groupOf(i);
    if (g.live > 0) return parts[i]!.el.getBoundingClientRect();
    let top = g.el.getBoundingClientRect().top;
    for (let k = g.from; k < i; k++) top += setHeight(parts[k]!);
    return { top, bottom: top + setHeight(parts[i]!) };
  };
  const indices = new Map<Element, number>(parts.map((p, i) => [p.el, i]));
  const indexOf = (el: Element) => indices.get(el) ?? -1;
  // The last height seen of each part, for holding the reading place as parts change height.
  const heights = new Map<Element, number>();
  // Where the view was last scrolled to by the editor itself, while it holds a place.
  let ownTop: number | null = null;
  const scroller = caretScroller(root);
  const follow = (delta: number) => {
    root.scrollTop += delta;
    if (ownTop !== null) ownTop = root.scrollTop;
  };

  // Heading anchors are numbered over the whole note: each part's counts come from its editor,
  // or from its headings alone read by the first editor's parser, and are summed over the parts
  // ahead of it.
  let textParser: TextParser | null = null;
  const countsOf = (p: Part): Map<string, number> => {
    const ids = p.view && headingIdsKey.getState(p.view.state);
    if (ids && p.view) {
      const map = ids.counts(p.view.state.doc);
      // Kept as the counts of the part's text as read: its first edit compares with them (see
      // headingsChanged). A part made before it was counted had none, and its first key stepped
      // the anchors of every later part in an editor anew.
      if (!p.edited) p.counts = { of: p.text, map };
      return map;
    }
    if (p.counts?.of === p.text) return p.counts.map;
    const map = textParser ? textCounts(textParser, headingLines(p.text)) : new Map<string, number>();
    p.counts = { of: p.text, map };
    return map;
  };
  // The sums of the counts of the parts before an index, as far as they are known to be right.
  const ahead = new Map<number, Map<string, number>>();
  const before = (i: number): Map<string, number> => {
    let sum = ahead.get(i);
    if (!sum) {
      // Summed on from the nearest sum known ahead of it: after a heading was typed in, the parts
      // after it are counted from there, not from the note's start on every key.
      let from = 0;
      for (const k of ahead.keys()) if (k < i && k > from) from = k;
      sum = new Map(ahead.get(from));
      for (let k = from; k < i; k++) addCounts(sum, countsOf(parts[k]!));
      ahead.set(i, sum);
    }
    return sum;
  };
  // After an edit in part `i` changed its headings, the later parts' anchors follow.
  const headingsChanged = (i: number) => {
    const p = parts[i]!;
    // Counted from the part's text before its first edit, or from its editor since: either way
    // equal counts leave the later parts' anchors as they are.
    const was = p.counts?.map ?? null;
    p.counts = { of: null, map: countsOf(p) };
    if (was && sameCounts(was, p.counts.map)) return;
    for (const k of ahead.keys()) if (k > i) ahead.delete(k);
    for (let j = i + 1; j < parts.length; j++) {
      const view = parts[j]!.view;
      const tr = view && headingIdsKey.getState(view.state)?.steps(view.state, before(j));
      if (view && tr) view.dispatch(tr);
    }
  };

  // The edited parts' Markdown, read once per pause: an untouched part is its text as read.
  const refresh = () => {
    if (gone) return;
    parts.forEach((p, i) => {
      if (p.stale && p.crepe) {
        p.text = partText(p.crepe.getMarkdown(), i === lastIndex);
        p.stale = false;
      }
    });
  };
  const read = () => {
    if (!gone && changed) {
      refresh();
      last = parts.map((p) => p.text).join('');
      changed = false;
    }
    return last;
  };
  const changes = () => {
    refresh();
    return partChanges(parts);
  };
  const draft: NoteDraft = { text: read, changes };

  // Moves the caret into part `i` at its start or end.
  const enter = async (i: number, where: 'start' | 'end') => {
    const view = await make(i);
    view.focus();
    const sel = where === 'end' ? Selection.atEnd(view.state.doc) : Selection.atStart(view.state.doc);
    view.dispatch(view.state.tr.setSelection(sel).scrollIntoView());
    if (where === 'end' && i === lastIndex) root.scrollTop = root.scrollHeight;
  };

  const partPlugin = (i: number) => {
    let edited = false;
    return $prose(
      () =>
        new Plugin({
          key: new PluginKey('KORVANE_NOTE_PART'),
          state: {
            init: () => null,
            apply: (tr) => {
              // As with Milkdown's own change events, changes kept out of the undo history
              // (heading anchors, list labels) are not edits.
              if (tr.docChanged && tr.getMeta('addToHistory') !== false) edited = true;
              return null;
            },
          },
          view: () => ({
            update() {
              if (!edited) return;
              edited = false;
              const p = parts[i]!;
              p.edited = true;
              p.stale = true;
              changed = true;
              if (parts.length > 1) headingsChanged(i);
              onChange(draft);
            },
          }),
          props: {
            handleScrollToSelection: (view) => scroller.ask(view),
            handleKeyDown(view, e) {
              lastKey = performance.now();
              if (parts.length === 1 || e.altKey || e.shiftKey) return false;
              const mod = e.ctrlKey || e.metaKey;
              if (mod && (e.key === 'End' || e.key === 'Home')) {
                void enter(e.key === 'End' ? lastIndex : 0, e.key === 'End' ? 'end' : 'start').catch(closed);
                return true;
              }
              const sel = view.state.selection;
              if (mod || !sel.empty || sel.$head.depth === 0) return false;
              const forward = e.key === 'ArrowDown' || e.key === 'ArrowRight';
              const back = e.key === 'ArrowUp' || e.key === 'ArrowLeft';
              if (forward && i < lastIndex && view.endOfTextblock(e.key === 'ArrowDown' ? 'down' : 'right')) {
                if (Selection.findFrom(view.state.doc.resolve(sel.$head.after()), 1, true)) return false;
                void enter(i + 1, 'start').catch(closed);
                return true;
              }
              if (back && i > 0 && view.endOfTextblock(e.key === 'ArrowUp' ? 'up' : 'left')) {
                if (Selection.findFrom(view.state.doc.resolve(sel.$head.before()), -1, true)) return false;
                void enter(i - 1, 'end').catch(closed);
                return true;
              }
              return false;
            },
          },
        }),
    );
  };

  const make = (i: number): Promise<EditorView> => {
    const p = parts[i]!;
    p.making ??= (async () => {
      // A part scrolled back to before its last editor was gone: that editor's teardown empties
      // the block, so the new one starts after it.
      if (p.dropping) await p.dropping;
      if (gone) throw new Error('the note was closed');
      const g = groupOf(i);
      g.live++;
      rest(g);
      const crepe = new Crepe({
        root: p.el,
        defaultValue: p.text,
        // List items are drawn by a plain view of ours in Crepe's markup (see listItemView).
        features: { [Crepe.Feature.TopBar]: false, [Crepe.Feature.AI]: false, [Crepe.Feature.ListItem]: false },
        // The browser draws the caret: Crepe's drawn caret measures the selection and restarts
        // its blink on every key and every selection change, a forced layout each time, which
        // cost more than the typing itself.
        featureConfigs: { [Crepe.Feature.Placeholder]: { text: RICH_PLACEHOLDER, mode: 'block' }, [Crepe.Feature.Cursor]: { virtual: false } },
      });
      // Nothing here listens to Milkdown's own change events, whose plugin writes the whole
      // document as Markdown when the editor starts.
      await crepe.editor.remove(listener);
      await crepe.editor.remove([syncListOrderPlugin, syncHeadingIdPlugin]);
      // The empty paragraph Milkdown keeps after a closing table or list belongs to the end of
      // the note, not to the end of each part.
      if (i !== lastIndex) crepe.editor.config((ctx) => ctx.update(trailingConfig.key, (c) => ({ ...c, shouldAppend: () => false })));
      crepe.editor.config(quietMenus);
      crepe.editor
        .use(plainListItemView)
        .use(listOrderPlugin)
        .use(headingIdPlugin(() => before(i)))
        .use(typedTextPlugin)
        .use(findHitPlugin)
        .use(whole ? [caretBlockPlugin] : [])
        .use(partPlugin(i));
      await crepe.create();
      const view = crepe.editor.action((ctx) => {
        // Kept apart from the editor, which may be dropped while the note stays open.
        textParser ??= {
          parse: ctx.get(parserCtx),
          ids: new HeadingIds(headingSchema.type(ctx), ctx.get(headingIdGenerator.key)),
          heading: headingSchema.type(ctx),
        };
        return ctx.get(editorViewCtx);
      });
      if (gone) {
        void crepe.destroy();
        throw new Error('the note was closed');
      }
      p.crepe = crepe;
      p.view = view;
      // A part above the view moves what is in view by as much as its height changes; the
      // scroll position follows it here, before the next paint, and the search and jumps that
      // scroll to a part once it is made find it at its height.
      const box = root.getBoundingClientRect();
      const was = p.el.getBoundingClientRect();
      p.el.style.height = '';
      p.el.classList.add('live');
      const height = p.el.offsetHeight;
      heights.set(p.el, height);
      if (was.bottom <= box.top + 1) follow(height - was.height);
      watchFar.observe(p.el);
      watchSize.observe(p.el);
      return view;
    })();
    return p.making;
  };

  // A part far from the view and never edited goes back to a block of its height.
  const drop = (i: number) => {
    const p = parts[i]!;
    if (!p.crepe || p.edited || i === active || p.el.contains(document.activeElement)) return;
    const height = p.el.offsetHeight;
    const crepe = p.crepe;
    watchFar.unobserve(p.el);
    watchSize.unobserve(p.el);
    within.delete(p.el);
    heights.delete(p.el);
    p.crepe = null;
    p.view = null;
    p.making = null;
    // The part is made again only once this has run (make waits for it).
    p.dropping = crepe
      .destroy()
      .catch(() => undefined)
      .then(() => {
        p.dropping = null;
        p.el.replaceChildren();
        p.el.classList.remove('live');
      });
    p.el.style.height = `${height}px`;
    const g = groupOf(i);
    g.live--;
    rest(g);
    // The observer may tell of a part leaving from where the view was a frame ago: scrolled back
    // since, the part is near again and is made anew.
    placeSoon();
  };

  // The parts near the view and those in it, found from the scroll position by halving over the
  // column of parts. An IntersectionObserver on every part told the same, but WebKit works out
  // the place of every element it watches on every frame, which made each frame, and so each
  // key, cost more the longer the note.
  const near = new Set<number>();
  const visible = new Set<number>();
  // The first part for which `past` holds, `past` holding for every part after one it holds for.
  const firstPast = (past: (r: { top: number; bottom: number }) => boolean) => {
    let lo = 0;
    let hi = parts.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (past(spanOf(mid))) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  };
  const partsWithin = (into: Set<number>, top: number, bottom: number) => {
    into.clear();
    for (let i = firstPast((r) => r.bottom > top), end = firstPast((r) => r.top >= bottom); i < end; i++) into.add(i);
  };
  let placing = 0;
  const place = () => {
    placing = 0;
    if (gone) return;
    const box = root.getBoundingClientRect();
    if (box.height > 0) {
      partsWithin(near, box.top - NEAR_PX, box.bottom + NEAR_PX);
      partsWithin(visible, box.top, box.bottom);
    } else {
      // A note in a hidden tab has no view: nothing is near it.
      near.clear();
      visible.clear();
    }
    pump();
  };
  // Once per frame at most, after scrolling or a change of any live part's height.
  const placeSoon = () => {
    if (!placing && !gone) placing = requestAnimationFrame(place);
  };
  const watchRoot = new ResizeObserver(placeSoon);

  // The parts near the view are made one per task, the nearest first.
  let pumping = false;
  const pump = () => {
    if (pumping || gone) return;
    const waiting = [...near].filter((i) => !parts[i]!.making);
    if (!waiting.length) return;
    // How long until the parts beside the view may be made: asked again when the time is up, as
    // a key typed meanwhile puts them off to the end of its own pause.
    const wait = () => ([...visible].some((i) => !parts[i]!.making) ? 0 : lastKey + TYPING_PAUSE_MS - performance.now());
    pumping = true;
    const next = () => {
      const more = wait();
      if (more > 0 && !gone) {
        window.setTimeout(next, more);
        return;
      }
      const box = root.getBoundingClientRect();
      const mid = (box.top + box.bottom) / 2;
      const distance = (i: number) => {
        const r = spanOf(i);
        return r.bottom < mid ? mid - r.bottom : r.top > mid ? r.top - mid : 0;
      };
      const nearest = [...near].filter((i) => !parts[i]!.making).sort((a, b) => distance(a) - distance(b))[0];
      const done = () => {
        pumping = false;
        placeSoon();
        pump();
      };
      if (nearest === undefined || gone) return done();
      make(nearest).then(done, done);
    };
    window.setTimeout(next, Math.max(0, wait()));
  };
  // Only live parts are watched for leaving and for their size (what a browser works out for
  // every watched element each frame grew with the note); a part is dropped once it was within
  // reach and left it, not when it is made far away for a search or a jump.
  const within = new Set<Element>();
  const watchFar = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (e.isIntersecting) within.add(e.target);
        else if (within.delete(e.target)) drop(indexOf(e.target));
      }
    },
    { root, rootMargin: `${FAR_PX}px 0px` },
  );
  // Parts change their height later too (an image loaded, a code block's highlighting): the
  // scroll position follows those above the view (WebKit does not hold the reading place itself).
  const sized = new Set<Part>();
  const watchSize = new ResizeObserver((entries) => {
    const top = root.getBoundingClientRect().top;
    for (const e of entries) {
      const h = (e.target as HTMLElement).offsetHeight;
      const was = heights.get(e.target);
      heights.set(e.target, h);
      if (was === undefined || was === h) continue;
      placeSoon();
      if (e.target.getBoundingClientRect().top + was <= top + 1) follow(h - was);
      const p = parts[indexOf(e.target)];
      if (p?.view && !p.edited && !sized.has(p)) {
        sized.add(p);
        measured = { px: measured.px + h, chars: measured.chars + p.text.length };
      }
    }
  });
  const onFocus = (e: FocusEvent) => {
    const i = parts.findIndex((p) => p.el.contains(e.target as globalThis.Node));
    if (i >= 0) active = i;
  };
  // A link to a heading of the note is followed when it is clicked without moving the pointer.
  // The press is what tells the link: the editor redraws the block under the pointer once it
  // has the caret, so the click itself may land on the editor rather than on the link.
  let pressed: { href: string; x: number; y: number } | null = null;
  const onPress = (e: MouseEvent) => {
    const a = e.button === 0 ? (e.target as Element | null)?.closest?.('a[href^="#"]') : null;
    pressed = a && root.contains(a) ? { href: a.getAttribute('href')!, x: e.clientX, y: e.clientY } : null;
  };
  const onRelease = (e: MouseEvent) => {
    const was = pressed;
    pressed = null;
    if (!was || Math.abs(e.clientX - was.x) > 4 || Math.abs(e.clientY - was.y) > 4) return;
    let id = was.href.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // An anchor that is not percent-encoded text is taken as it is written.
    }
    void jump(id).catch(closed);
  };
  root.addEventListener('focusin', onFocus);
  root.addEventListener('mousedown', onPress);
  root.addEventListener('mouseup', onRelease);

  // The heights of the parts still waiting follow from those of the first parts measured.
  await make(0);
  const first = parts[0]!;
  if (!gone && parts.length > 1) {
    measured = { px: first.el.offsetHeight, chars: first.text.length };
    sized.add(first);
    for (const p of parts) if (!p.view) p.el.style.height = `${estimate(p.text)}px`;
    groups.forEach(rest);
  }
  root.addEventListener('scroll', placeSoon, { passive: true });
  watchRoot.observe(root);
  place();

  // The anchors' counts of every part are worked out in the background, a few parts per task,
  // so that a jump far into the note does not wait for all of them.
  let counted = 0;
  let countTimer = 0;
  const countOn = () => {
    if (gone) return;
    for (const end = Math.min(parts.length, counted + 40); counted < end; counted++) {
      countsOf(parts[counted]!);
      savedBytes(parts[counted]!);
    }
    if (counted < parts.length) countTimer = window.setTimeout(countOn, 0);
  };
  if (parts.length > 1) countTimer = window.setTimeout(countOn, 300);

  // A place searched for or jumped to is held at its height in the view for a moment, while the
  // parts around it are made and its own part's code blocks and tables take their sizes; the
  // user scrolling, typing or clicking lets it go.
  let pinned = 0;
  const pin = (view: EditorView, pos: number, at: number) => {
    const id = ++pinned;
    const until = performance.now() + PIN_MS;
    const place = () => {
      // Scrolled by someone else meanwhile: the place is let go.
      if (id !== pinned || gone || view.isDestroyed || (ownTop !== null && Math.abs(root.scrollTop - ownTop) > 2)) return;
      const top = view.coordsAtPos(Math.min(pos, view.state.doc.content.size)).top - root.getBoundingClientRect().top;
      if (Math.abs(top - at) > 2) root.scrollTop += top - at;
      ownTop = root.scrollTop;
      if (performance.now() < until) requestAnimationFrame(place);
      else ownTop = null;
    };
    ownTop = null;
    place();
  };
  const unpin = () => {
    pinned++;
  };
  for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart'] as const) root.addEventListener(type, unpin, { passive: true });

  const jump = async (id: string): Promise<boolean> => {
    const m = /^(.*)-#(\d+)$/.exec(id);
    const wants: [string, number][] = [[id, 1]];
    if (m) wants.push([m[1]!, Number(m[2])]);
    const seen = new Map<string, number>();
    const i = parts.findIndex((p) => {
      const own = countsOf(p);
      const here = wants.some(([base, n]) => (seen.get(base) ?? 0) < n && n <= (seen.get(base) ?? 0) + (own.get(base) ?? 0));
      addCounts(seen, own);
      return here;
    });
    if (i < 0) return false;
    const view = await make(i);
    const heading = [...view.dom.querySelectorAll('[id]')].find((el) => el.id === id);
    if (!heading) return false;
    const pos = view.posAtDOM(heading, 0);
    view.focus();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
    pin(view, pos, 0);
    return true;
  };

  const find = async (query: string): Promise<boolean> => {
    const q = query.toLowerCase();
    if (!q) return false;
    const start = hit?.part ?? active;
    for (let k = 0; k <= parts.length; k++) {
      const i = (start + k) % parts.length;
      const from = k === 0 ? (hit?.to ?? 0) : 0;
      const p = parts[i]!;
      // A part not in an editor is looked through in its Markdown first.
      if (!p.view && !p.text.toLowerCase().includes(q)) continue;
      const view = await make(i);
      const at = findInDoc(view.state.doc, q, from);
      if (!at) continue;
      if (hit && hit.part !== i) {
        const old = parts[hit.part]?.view;
        old?.dispatch(old.state.tr.setMeta(hitKey, null));
      }
      hit = { part: i, to: at[1] };
      active = i;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at[0], at[1])).setMeta(hitKey, at));
      // The editor scrolls only to a selection it shows, and the search field has the focus.
      const box = root.getBoundingClientRect();
      const place = view.coordsAtPos(at[0]);
      pin(view, at[0], place.top < box.top + 40 || place.bottom > box.bottom - 40 ? box.height / 3 : place.top - box.top);
      return true;
    }
    return false;
  };

  const activeView = () => parts[active]?.view ?? parts.find((p) => p.view)?.view ?? null;
  return {
    run(command) {
      const crepe = parts[active]?.crepe ?? first.crepe;
      if (!crepe) return false;
      const action =
        command.kind === 'heading'
          ? callCommand(wrapInHeadingCommand.key, command.level)
          : command.kind === 'paragraph'
            ? callCommand(turnIntoTextCommand.key)
            : command.kind === 'strong'
              ? callCommand(toggleStrongCommand.key)
              : callCommand(toggleEmphasisCommand.key);
      return crepe.editor.action(action);
    },
    markdown: read,
    find: (query) => find(query).catch(closed),
    jump: (id) => jump(id).catch(closed),
    focus() {
      const view = activeView();
      if (!view) return;
      if (hit) view.dispatch(view.state.tr.setMeta(hitKey, null));
      hit = null;
      view.focus();
    },
    destroy() {
      if (gone) return;
      read();
      gone = true;
      window.clearTimeout(countTimer);
      window.cancelAnimationFrame(placing);
      scroller.cancel();
      for (const o of [watchRoot, watchFar, watchSize]) o.disconnect();
      root.removeEventListener('scroll', placeSoon);
      root.removeEventListener('focusin', onFocus);
      for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart'] as const) root.removeEventListener(type, unpin);
      root.removeEventListener('mousedown', onPress);
      root.removeEventListener('mouseup', onRelease);
      for (const p of parts) void p.crepe?.destroy();
    },
  };
}
