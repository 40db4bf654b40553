// The session store: the page's single copy of the sessions and all view state around them.
import { create } from 'zustand';
import type { InputOrigin, SessionStatus } from '../ipc';
import { approvalFirst, isAwaiting, isValidTeamParent, type SessionRecord, type TeamMap } from './sessions';
import {
  STORAGE_KEYS,
  clampRatio,
  clampRound,
  parseFileTreeWidth,
  parsePinColWidth,
  parseSplitRatios,
  parseSwitch,
  readKey,
  writeKey,
  type SplitRatios,
} from './storage';

export type ViewMode = 'main' | 'tile';
export type DrawerMode = 'shortcuts' | 'settings';
export type Layout = string;

export interface ChromeTabBinding {
  windowTitle: string;
  tabUrl: string;
}

export interface DevPreview {
  url: string;
  layout: Layout;
}

export interface SessionState {
  sessions: SessionRecord[];
  mainId: string | null;
  pinnedIds: string[];
  focusedId: string | null;
  officeViewerOwnerId: string | null;
  lastInputs: Record<string, string>;
  chromeWindowIds: Record<string, number>;
  chromeTabBindings: Record<string, ChromeTabBinding>;
  markdownPaths: Record<string, string>;
  browserCovers: Record<string, string>;
  overlayCount: number;
  overlayDetected: boolean;
  markdownLayouts: Record<string, Layout>;
  terminalViewerLayouts: Record<string, Layout>;
  editorLayouts: Record<string, Layout>;
  cicLayouts: Record<string, Layout>;
  editorPaths: Record<string, string>;
  cicHidden: Record<string, true>;
  splitRatios: SplitRatios;
  devPreviews: Record<string, DevPreview>;
  mainAt: Record<string, number>;
  skippedIds: Set<string>;
  stayIds: Set<string>;
  grouping: boolean;
  groupSelection: string[];
  teamOf: TeamMap;
  stayOrder: string[];
  viewMode: ViewMode;
  autoTiled: boolean;
  pluginTermNonce: Record<string, number>;
  followMode: boolean;
  fileTreeOpen: boolean;
  railOpen: boolean;
  drawerMode: DrawerMode | null;
  /// The plugin library dialog is shown.
  pluginLibraryOpen: boolean;
  /// The new-session picker is shown.
  pickerOpen: boolean;
  drawerWidth: number;
  railWidth: number;
  pinColWidth: number;
  fileTreeWidth: number;
  pluginUi: Record<string, Record<string, unknown>>;
}

export interface StatusUpdate {
  status: SessionStatus;
  exitCode: number | null;
  usesCic?: boolean | null;
  tokens?: string | null;
  contextPct?: number | null;
  cicTabId?: string | null;
  lastCicAtMs?: number | null;
  inputOrigin?: InputOrigin | null;
  approvalTool?: string | null;
}

export interface SessionActions {
  add(record: SessionRecord): void;
  hydrate(records: SessionRecord[]): void;
  remove(id: string): void;
  setMain(id: string | null): void;
  pin(id: string): void;
  unpin(id: string): void;
  swapMainWithPin(id: string): void;
  isPinned(id: string): boolean;
  setFocused(id: string | null): void;
  setOfficeViewerOwner(id: string | null): void;
  setStatus(id: string, update: StatusUpdate): void;
  setLastInput(id: string, text: string): void;
  setChromeWindowId(id: string, value: number | null): void;
  setChromeTabBinding(id: string, value: ChromeTabBinding | null): void;
  setMarkdownPath(id: string, value: string | null): void;
  setEditorPath(id: string, value: string | null): void;
  setDevPreview(id: string, value: DevPreview | null): void;
  setBrowserCover(id: string, value: string): void;
  setMarkdownLayout(id: string, layout: Layout): void;
  setTerminalViewerLayout(id: string, layout: Layout): void;
  setEditorLayout(id: string, layout: Layout): void;
  setCicLayout(id: string, layout: Layout): void;
  setDevPreviewLayout(id: string, layout: Layout): void;
  setDevPreviewUrl(id: string, url: string): void;
  closeCicPreview(id: string): void;
  revealCicPreview(id: string): void;
  pushOverlay(): void;
  popOverlay(): void;
  setOverlayDetected(flag: boolean): void;
  setPluginUi(id: string, partial: Record<string, unknown>): void;
  setSplitRatio(key: keyof SplitRatios, value: number): void;
  setViewMode(mode: ViewMode): void;
  toggleViewMode(): void;
  setAutoTile(flag: boolean): void;
  requestPluginTerminal(id: string): void;
  setFollowMode(flag: boolean): void;
  toggleFollowMode(): void;
  toggleFileTree(): void;
  setFileTreeOpen(flag: boolean): void;
  toggleRail(): void;
  setRailOpen(flag: boolean): void;
  setDrawerMode(mode: DrawerMode | null): void;
  toggleDrawer(mode?: DrawerMode): void;
  setPluginLibraryOpen(flag: boolean): void;
  setPickerOpen(flag: boolean): void;
  setDrawerWidth(w: number): void;
  setRailWidth(w: number): void;
  setFileTreeWidth(w: number): void;
  setPinColWidth(w: number): void;
  isSkipped(id: string): boolean;
  isStay(id: string): boolean;
  pickNextAwaiting(exclude?: Set<string>): SessionRecord | undefined;
  skip(): void;
  toggleStay(id: string): void;
  setStayState(ids: string[]): void;
  moveStay(id: string, beforeId: string | null): void;
  setTeamParent(child: string, parent: string | null): void;
  setTeamState(map: TeamMap): void;
  startGrouping(): void;
  endGrouping(): void;
  toggleGroupSelect(id: string): void;
}

export type SessionStore = SessionState & SessionActions;

export function initialSessionState(): SessionState {
  return {
    sessions: [],
    mainId: null,
    pinnedIds: [],
    focusedId: null,
    officeViewerOwnerId: null,
    lastInputs: {},
    chromeWindowIds: {},
    chromeTabBindings: {},
    markdownPaths: {},
    browserCovers: {},
    overlayCount: 0,
    overlayDetected: false,
    markdownLayouts: {},
    terminalViewerLayouts: {},
    editorLayouts: {},
    cicLayouts: {},
    editorPaths: {},
    cicHidden: {},
    splitRatios: parseSplitRatios(readKey(STORAGE_KEYS.splitRatios)),
    devPreviews: {},
    mainAt: {},
    skippedIds: new Set(),
    stayIds: new Set(),
    grouping: false,
    groupSelection: [],
    teamOf: {},
    stayOrder: [],
    viewMode: 'main',
    autoTiled: false,
    pluginTermNonce: {},
    followMode: parseSwitch(readKey(STORAGE_KEYS.followMode), true),
    fileTreeOpen: parseSwitch(readKey(STORAGE_KEYS.fileTreeOpen), false),
    railOpen: parseSwitch(readKey(STORAGE_KEYS.railOpen), true),
    drawerMode: null,
    pluginLibraryOpen: false,
    pickerOpen: false,
    drawerWidth: 380,
    railWidth: 280,
    pinColWidth: parsePinColWidth(readKey(STORAGE_KEYS.pinColWidth)),
    fileTreeWidth: parseFileTreeWidth(readKey(STORAGE_KEYS.fileTreeWidth)),
    pluginUi: {},
  };
}

function withEntry<V>(map: Record<string, V>, id: string, value: V | null | undefined): Record<string, V> {
  const next = { ...map };
  if (value === null || value === undefined) delete next[id];
  else next[id] = value;
  return next;
}

function without<V>(map: Record<string, V>, id: string): Record<string, V> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

const isTopLevel = (r: SessionRecord) => !r.parentId;
const storeSwitch = (key: string, on: boolean) => writeKey(key, on ? '1' : '0');

/// A record after a status event: the status and exit code as told, the other facts kept where
/// the event has none.
export function withStatus(r: SessionRecord, u: StatusUpdate): SessionRecord {
  const keep = <T>(next: T | null | undefined, old: T): T => (next === null || next === undefined ? old : next);
  return {
    ...r,
    status: u.status,
    exitCode: u.exitCode,
    // Once the agent used its Chrome tools, the session keeps its Chrome preview.
    usesCic: Boolean(r.usesCic) || Boolean(u.usesCic),
    cicTabId: keep(u.cicTabId, r.cicTabId),
    lastCicAtMs: keep(u.lastCicAtMs, r.lastCicAtMs),
    tokens: keep(u.tokens, r.tokens),
    contextPct: keep(u.contextPct, r.contextPct),
    inputOrigin: keep(u.inputOrigin, r.inputOrigin),
    approvalTool: u.approvalTool !== null && u.approvalTool !== undefined ? u.approvalTool : u.status === 'awaiting-approval' ? (r.approvalTool ?? null) : null,
  };
}

/// How many sessions' early events are held at most (ended sessions and helpers the store never
/// lists leave theirs behind), and how many events per session: the last ones tell the state.
const EARLY_SESSIONS = 64;
const EARLY_EVENTS = 16;

export function createSessionStore(now: () => number = Date.now) {
  // The back end reports a status once, when it changes, and the first ones of a new session
  // often arrive before the answer that lists it (session_create, session_list). They wait here
  // for the record instead of being lost, or the session would show its first status forever.
  const early = new Map<string, StatusUpdate[]>();
  const holdEarly = (id: string, u: StatusUpdate) => {
    const list = early.get(id) ?? [];
    early.delete(id);
    early.set(id, [...list, u].slice(-EARLY_EVENTS));
    for (const oldest of early.keys()) {
      if (early.size <= EARLY_SESSIONS) break;
      early.delete(oldest);
    }
  };
  const takeEarly = (r: SessionRecord): SessionRecord => {
    const list = early.get(r.id);
    if (!list) return r;
    early.delete(r.id);
    return list.reduce(withStatus, r);
  };

  return create<SessionStore>()((set, get) => ({
    ...initialSessionState(),

    add: (added) =>
      set((s) => {
        const record = takeEarly(added);
        const skippedIds = new Set(s.skippedIds);
        skippedIds.delete(record.id);
        const sessions = [...s.sessions, record];
        // Shell panes and agent-spawned sessions never take the stage from the user.
        if (record.parentId || record.spawnedBy) return { sessions, skippedIds };
        const mainAt = s.mainId && s.mainId !== record.id ? { ...s.mainAt, [s.mainId]: now() } : s.mainAt;
        return { sessions, skippedIds, mainId: record.id, focusedId: record.id, mainAt };
      }),

    hydrate: (records) =>
      set((s) => {
        const known = new Set(s.sessions.map((r) => r.id));
        // The back end lists sessions in no particular order: take them in oldest first, so that
        // main and every later pick in list order fall on the same session each time.
        const fresh = records
          .filter((r) => r.label !== '__chat_helper__' && !known.has(r.id))
          .sort((a, b) => a.createdAt - b.createdAt)
          .map(takeEarly);
        if (fresh.length === 0) return s;
        const sessions = [...s.sessions, ...fresh];
        const mainId = s.mainId && sessions.some((r) => r.id === s.mainId) ? s.mainId : (sessions.find(isTopLevel)?.id ?? null);
        // A session an agent started stays in that agent's team for as long as both live: a page
        // loaded again takes the link from the record, as the start made it (else the team badge
        // forgets a child that the notices still name as one).
        let teamOf = s.teamOf;
        for (const r of fresh) {
          if (!r.spawnedBy || r.parentId || teamOf[r.id] !== undefined || !isValidTeamParent(teamOf, r.id, r.spawnedBy)) continue;
          teamOf = { ...teamOf, [r.id]: r.spawnedBy };
        }
        return { sessions, mainId, focusedId: s.focusedId ?? mainId, teamOf };
      }),

    remove: (id) =>
      set((s) => {
        const sessions = s.sessions.filter((r) => r.id !== id);
        const pinnedIds = s.pinnedIds.filter((p) => p !== id);
        const skippedIds = new Set(s.skippedIds);
        skippedIds.delete(id);
        const stayIds = new Set(s.stayIds);
        stayIds.delete(id);
        let mainAt = without(s.mainAt, id);
        let mainId = s.mainId;
        if (s.mainId === id) {
          mainId = sessions.find((r) => isTopLevel(r) && !pinnedIds.includes(r.id))?.id ?? null;
          if (mainId) mainAt = without(mainAt, mainId);
        }
        let focusedId = s.focusedId;
        if (s.focusedId === id) focusedId = mainId ?? pinnedIds[0] ?? null;
        return {
          sessions,
          pinnedIds,
          skippedIds,
          stayIds,
          stayOrder: s.stayOrder.filter((x) => x !== id),
          mainId,
          focusedId,
          mainAt,
          lastInputs: without(s.lastInputs, id),
          chromeWindowIds: without(s.chromeWindowIds, id),
          chromeTabBindings: without(s.chromeTabBindings, id),
          markdownPaths: without(s.markdownPaths, id),
          markdownLayouts: without(s.markdownLayouts, id),
          terminalViewerLayouts: without(s.terminalViewerLayouts, id),
          editorPaths: without(s.editorPaths, id),
          editorLayouts: without(s.editorLayouts, id),
          cicLayouts: without(s.cicLayouts, id),
          cicHidden: without(s.cicHidden, id),
          devPreviews: without(s.devPreviews, id),
        };
      }),

    setMain: (id) =>
      set((s) => {
        if (id === null) return { mainId: null };
        if (id === s.mainId) return s;
        const skippedIds = new Set(s.skippedIds);
        skippedIds.delete(id);
        let mainAt = s.mainId ? { ...s.mainAt, [s.mainId]: now() } : s.mainAt;
        mainAt = without(mainAt, id);
        return {
          pinnedIds: s.pinnedIds.filter((p) => p !== id),
          skippedIds,
          mainAt,
          mainId: id,
          focusedId: id,
        };
      }),

    pin: (id) =>
      set((s) => {
        if (s.pinnedIds.includes(id)) return s;
        const pinnedIds = [...s.pinnedIds, id];
        const mainId = s.mainId === id ? (s.sessions.find((r) => isTopLevel(r) && r.id !== id && !pinnedIds.includes(r.id))?.id ?? null) : s.mainId;
        return { pinnedIds, focusedId: id, mainId };
      }),

    unpin: (id) => set((s) => ({ pinnedIds: s.pinnedIds.filter((p) => p !== id) })),

    swapMainWithPin: (id) =>
      set((s) => {
        const at = s.pinnedIds.indexOf(id);
        if (at < 0 || s.mainId === id) return s;
        if (!s.mainId) return { mainId: id, focusedId: id, pinnedIds: s.pinnedIds.filter((p) => p !== id) };
        const pinnedIds = [...s.pinnedIds];
        pinnedIds[at] = s.mainId;
        return { pinnedIds, mainId: id, focusedId: id };
      }),

    isPinned: (id) => get().pinnedIds.includes(id),
    setFocused: (id) => set({ focusedId: id }),
    setOfficeViewerOwner: (id) => set({ officeViewerOwnerId: id }),

    setStatus: (id, u) =>
      set((s) => {
        if (!s.sessions.some((r) => r.id === id)) {
          holdEarly(id, u);
          return s;
        }
        return { sessions: s.sessions.map((r) => (r.id === id ? withStatus(r, u) : r)) };
      }),

    setLastInput: (id, text) => set((s) => ({ lastInputs: { ...s.lastInputs, [id]: text } })),
    setChromeWindowId: (id, v) => set((s) => ({ chromeWindowIds: withEntry(s.chromeWindowIds, id, v) })),
    setChromeTabBinding: (id, v) => set((s) => ({ chromeTabBindings: withEntry(s.chromeTabBindings, id, v) })),
    setMarkdownPath: (id, v) => set((s) => ({ markdownPaths: withEntry(s.markdownPaths, id, v) })),
    setEditorPath: (id, v) => set((s) => ({ editorPaths: withEntry(s.editorPaths, id, v) })),
    setDevPreview: (id, v) => set((s) => ({ devPreviews: withEntry(s.devPreviews, id, v) })),
    setBrowserCover: (id, v) => set((s) => ({ browserCovers: { ...s.browserCovers, [id]: v } })),
    setMarkdownLayout: (id, l) => set((s) => ({ markdownLayouts: { ...s.markdownLayouts, [id]: l } })),
    setTerminalViewerLayout: (id, l) => set((s) => ({ terminalViewerLayouts: { ...s.terminalViewerLayouts, [id]: l } })),
    setEditorLayout: (id, l) => set((s) => ({ editorLayouts: { ...s.editorLayouts, [id]: l } })),
    setCicLayout: (id, l) => set((s) => ({ cicLayouts: { ...s.cicLayouts, [id]: l } })),
    setDevPreviewLayout: (id, layout) =>
      set((s) => {
        const d = s.devPreviews[id];
        return d ? { devPreviews: { ...s.devPreviews, [id]: { ...d, layout } } } : s;
      }),
    setDevPreviewUrl: (id, url) =>
      set((s) => {
        const d = s.devPreviews[id];
        return d ? { devPreviews: { ...s.devPreviews, [id]: { ...d, url } } } : s;
      }),
    closeCicPreview: (id) => set((s) => ({ cicHidden: { ...s.cicHidden, [id]: true } })),
    revealCicPreview: (id) => set((s) => (id in s.cicHidden ? { cicHidden: without(s.cicHidden, id) } : s)),
    pushOverlay: () => set((s) => ({ overlayCount: s.overlayCount + 1 })),
    popOverlay: () => set((s) => ({ overlayCount: Math.max(0, s.overlayCount - 1) })),
    setOverlayDetected: (flag) => set((s) => (s.overlayDetected === flag ? s : { overlayDetected: flag })),
    setPluginUi: (id, partial) => set((s) => ({ pluginUi: { ...s.pluginUi, [id]: { ...s.pluginUi[id], ...partial } } })),

    setSplitRatio: (key, value) =>
      set((s) => {
        const splitRatios = { ...s.splitRatios, [key]: clampRatio(value) };
        writeKey(STORAGE_KEYS.splitRatios, JSON.stringify(splitRatios));
        return { splitRatios };
      }),

    setViewMode: (mode) => set({ viewMode: mode, autoTiled: false }),
    toggleViewMode: () => set((s) => ({ viewMode: s.viewMode === 'main' ? 'tile' : 'main', autoTiled: false })),
    setAutoTile: (flag) => set({ viewMode: flag ? 'tile' : 'main', autoTiled: flag }),
    requestPluginTerminal: (id) => set((s) => ({ pluginTermNonce: { ...s.pluginTermNonce, [id]: (s.pluginTermNonce[id] ?? 0) + 1 } })),

    setFollowMode: (flag) => {
      storeSwitch(STORAGE_KEYS.followMode, flag);
      set({ followMode: flag });
    },
    toggleFollowMode: () => get().setFollowMode(!get().followMode),
    setFileTreeOpen: (flag) => {
      storeSwitch(STORAGE_KEYS.fileTreeOpen, flag);
      set({ fileTreeOpen: flag });
    },
    toggleFileTree: () => get().setFileTreeOpen(!get().fileTreeOpen),
    setRailOpen: (flag) => {
      storeSwitch(STORAGE_KEYS.railOpen, flag);
      set({ railOpen: flag });
    },
    toggleRail: () => get().setRailOpen(!get().railOpen),

    setDrawerMode: (mode) => set({ drawerMode: mode }),
    setPluginLibraryOpen: (flag) => set({ pluginLibraryOpen: flag }),
    setPickerOpen: (flag) => set({ pickerOpen: flag }),
    toggleDrawer: (mode = 'shortcuts') => set((s) => ({ drawerMode: s.drawerMode === mode ? null : mode })),
    setDrawerWidth: (w) => set({ drawerWidth: clampRound(w, 240, 800) }),
    setRailWidth: (w) => set({ railWidth: clampRound(w, 180, 640) }),
    setFileTreeWidth: (w) => {
      const fileTreeWidth = clampRound(w, 160, 560);
      writeKey(STORAGE_KEYS.fileTreeWidth, String(fileTreeWidth));
      set({ fileTreeWidth });
    },
    setPinColWidth: (w) => {
      const pinColWidth = clampRound(w, 260, 900);
      writeKey(STORAGE_KEYS.pinColWidth, String(pinColWidth));
      set({ pinColWidth });
    },

    isSkipped: (id) => get().skippedIds.has(id),
    isStay: (id) => get().stayIds.has(id),

    pickNextAwaiting: (exclude = new Set()) => {
      const s = get();
      return s.sessions
        .filter(
          (r) =>
            isTopLevel(r) &&
            isAwaiting(r) &&
            !exclude.has(r.id) &&
            r.id !== s.mainId &&
            !s.pinnedIds.includes(r.id) &&
            !s.skippedIds.has(r.id) &&
            !s.stayIds.has(r.id),
        )
        .sort(approvalFirst)[0];
    },

    skip: () =>
      set((s) => {
        const main = s.sessions.find((r) => r.id === s.mainId);
        if (!s.mainId || !main || !isAwaiting(main)) return s;
        const skippedIds = new Set(s.skippedIds);
        skippedIds.add(s.mainId);
        const excluded = new Set([s.mainId, ...s.pinnedIds]);
        const open = s.sessions.filter((r) => isTopLevel(r) && !excluded.has(r.id) && isAwaiting(r));
        let candidate = open.filter((r) => !skippedIds.has(r.id)).sort(approvalFirst)[0];
        if (!candidate) {
          // Everyone waiting was skipped already: start the round again with the oldest.
          candidate = open.filter((r) => s.skippedIds.has(r.id)).sort((a, b) => a.createdAt - b.createdAt)[0];
          if (candidate) skippedIds.delete(candidate.id);
        }
        if (!candidate) return { skippedIds };
        return { skippedIds, mainId: candidate.id, focusedId: candidate.id };
      }),

    toggleStay: (id) =>
      set((s) => {
        const stayIds = new Set(s.stayIds);
        if (stayIds.has(id)) {
          stayIds.delete(id);
          return { stayIds, stayOrder: s.stayOrder.filter((x) => x !== id) };
        }
        stayIds.add(id);
        return { stayIds, stayOrder: s.stayOrder.includes(id) ? s.stayOrder : [...s.stayOrder, id] };
      }),
    setStayState: (ids) => set({ stayIds: new Set(ids), stayOrder: [...ids] }),
    moveStay: (id, beforeId) =>
      set((s) => {
        if (!s.stayIds.has(id)) return s;
        const order = s.stayOrder.filter((x) => x !== id);
        const at = beforeId === null || beforeId === id ? -1 : order.indexOf(beforeId);
        if (at < 0) order.push(id);
        else order.splice(at, 0, id);
        return { stayOrder: order };
      }),

    setTeamParent: (child, parent) =>
      set((s) => {
        if (parent === null) return { teamOf: without(s.teamOf, child) };
        if (!isValidTeamParent(s.teamOf, child, parent)) return s;
        return { teamOf: { ...s.teamOf, [child]: parent } };
      }),
    setTeamState: (map) => set({ teamOf: { ...map } }),
    startGrouping: () => set({ grouping: true, groupSelection: [] }),
    endGrouping: () => set({ grouping: false, groupSelection: [] }),
    toggleGroupSelect: (id) =>
      set((s) => ({
        groupSelection: s.groupSelection.includes(id) ? s.groupSelection.filter((x) => x !== id) : [...s.groupSelection, id],
      })),
  }));
}

/// The page's session store.
export const useSessionStore = createSessionStore();
