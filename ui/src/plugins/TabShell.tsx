// A page of a plugin view that grows over the whole plugin body while the user works in it:
// pressing in it (or, unless turned off, keyboard focus entering it) enters focus mode; focus
// moving elsewhere, its exit button, Escape and "korvane:tab-defocus" leave it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ESCAPE_MESSAGE } from './ArtifactFrame';
import { useLatest } from '../common/useLatest';

export const TAB_DEFOCUS_EVENT = 'korvane:tab-defocus';
const EASE = 'cubic-bezier(0.22, 1, 0.36, 1)';

export function TabShell({ children, keyboardEntry = true }: { children: React.ReactNode; keyboardEntry?: boolean }) {
  const [focused, setFocused] = useState(false);
  const el = useRef<HTMLDivElement>(null);
  const before = useRef<DOMRect | null>(null);

  const change = (next: boolean) => {
    if (next === focused) return;
    before.current = el.current?.getBoundingClientRect() ?? null;
    if (!next) {
      const a = document.activeElement;
      if (a instanceof HTMLElement && el.current?.contains(a)) a.blur();
    }
    setFocused(next);
  };
  const changeRef = useLatest(change);

  // Place and size move over 0.32 s: the shell starts drawn where it was and slides to its place.
  useLayoutEffect(() => {
    const from = before.current;
    const node = el.current;
    before.current = null;
    if (!from || !node || typeof node.animate !== 'function') return;
    const to = node.getBoundingClientRect();
    if (!to.width || !to.height) return;
    node.animate(
      [
        {
          transformOrigin: '0 0',
          transform: `translate(${from.left - to.left}px, ${from.top - to.top}px) scale(${from.width / to.width}, ${from.height / to.height})`,
        },
        { transformOrigin: '0 0', transform: 'none' },
      ],
      { duration: 320, easing: EASE },
    );
  }, [focused]);

  useEffect(() => {
    const leave = () => changeRef.current(false);
    window.addEventListener(TAB_DEFOCUS_EVENT, leave);
    if (!focused) return () => window.removeEventListener(TAB_DEFOCUS_EVENT, leave);
    // Escape anywhere in the window leaves, before any other handler sees the key.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      leave();
    };
    const focusIn = (e: FocusEvent) => {
      // The page's own document taking focus back from a frame is no move to another element.
      if (e.target === document.body || e.target === document.documentElement) return;
      if (e.target instanceof Node && !el.current?.contains(e.target)) leave();
    };
    // Escape inside one of the page's frames, which the frame reports.
    const frameKey = (e: MessageEvent) => {
      const d: unknown = e.data;
      if (!d || typeof d !== 'object' || (d as { type?: unknown }).type !== ESCAPE_MESSAGE) return;
      const frames = el.current ? [...el.current.querySelectorAll('iframe')] : [];
      if (frames.some((f) => f.contentWindow !== null && f.contentWindow === e.source)) leave();
    };
    window.addEventListener('keydown', key, true);
    window.addEventListener('message', frameKey);
    document.addEventListener('focusin', focusIn);
    return () => {
      window.removeEventListener('message', frameKey);
      window.removeEventListener(TAB_DEFOCUS_EVENT, leave);
      window.removeEventListener('keydown', key, true);
      document.removeEventListener('focusin', focusIn);
    };
  }, [focused, changeRef]);

  // A press inside a frame of the page reaches only the frame's own document; the window losing
  // focus to that frame stands for it.
  useEffect(() => {
    const blur = () =>
      setTimeout(() => {
        const a = document.activeElement;
        if (a instanceof HTMLIFrameElement && el.current?.contains(a)) changeRef.current(true);
      }, 0);
    window.addEventListener('blur', blur);
    return () => window.removeEventListener('blur', blur);
  }, [changeRef]);

  return (
    <div
      ref={el}
      className={focused ? 'plugin-tab-shell focused' : 'plugin-tab-shell'}
      data-focus={focused ? 'on' : 'off'}
      onPointerDownCapture={(e) => {
        // The exit button, and controls that say so (a page's chat button), change nothing.
        if (!(e.target as Element).closest?.('.plugin-tab-shell-exit, [data-tab-shell-skip]')) change(true);
      }}
      onFocusCapture={(e) => {
        if (keyboardEntry && !(e.target as Element).closest?.('.plugin-tab-shell-exit')) change(true);
      }}
    >
      {focused && (
        <div className="plugin-tab-shell-bar">
          <button type="button" className="plugin-tab-shell-exit" title="全画面を終了 (Esc)" onClick={() => change(false)}>
            ✕ 全画面を終了
          </button>
        </div>
      )}
      <div className="plugin-tab-shell-body">{children}</div>
    </div>
  );
}
