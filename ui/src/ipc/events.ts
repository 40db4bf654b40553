// Back-end events through the shell's event service.
import { useEffect, useRef } from 'react';
import { inWindow, listen } from './shell';

export const EVENTS = {
  sessionState: 'session://state',
  closeRequested: 'window://close-requested',
  windowFocus: 'window://focus',
  windowBlur: 'window://blur',
  mcpSpawnSession: 'mcp://spawn-session',
  mcpKillSession: 'mcp://kill-session',
  mcpNotify: 'mcp://notify',
  mcpOpenMarkdown: 'mcp://open-markdown',
  mcpOpenDevPreview: 'mcp://open-dev-preview',
  devviewPicked: 'devview://picked',
  browserNav: 'browser://nav',
  nativeHotkey: 'native://hotkey',
  usageUpdated: 'usage://updated',
  usageCodex: 'usage://codex',
  memoryProgress: 'memory://progress',
  // Files dragged from the desktop over the window: {paths, position: {x, y}} in device pixels.
  dragEnter: 'window://drag-enter',
  dragOver: 'window://drag-over',
  dragDrop: 'window://drag-drop',
  dragLeave: 'window://drag-leave',
} as const;

const noop = () => undefined;

// These two have nothing to deliver over the bridge; their users work without them.
const quietOutsideWindow = new Set<string>([EVENTS.sessionState, EVENTS.memoryProgress]);

/// Subscribes to one back-end event; resolves with the function that ends the subscription.
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (!inWindow && quietOutsideWindow.has(event)) return noop;
  try {
    return await listen(event, (e) => handler(e.payload as T));
  } catch (err) {
    if (event === EVENTS.memoryProgress) return noop;
    throw err;
  }
}

/// Subscribes at once and answers a synchronous disposer. A set-up that completes after the
/// disposer ran is ended at once, so no handler outlives its owner.
export function subscribe<T>(event: string, handler: (payload: T) => void): () => void {
  let ended = false;
  let unlisten: (() => void) | null = null;
  listenEvent(event, handler).then(
    (u) => {
      if (ended) u();
      else unlisten = u;
    },
    (err: unknown) => console.warn('[korvane] listen failed', event, err),
  );
  return () => {
    ended = true;
    unlisten?.();
    unlisten = null;
  };
}

/// A component's subscription for its lifetime; the latest handler is always the one called.
export function useBackendEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribe<T>(event, (p) => latest.current(p)), [event]);
}
