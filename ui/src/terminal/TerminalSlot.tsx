import { useEffect, useRef, useState } from 'react';
import { load, loadedHost, takeFocusWish } from './lazyHost';

/// Where a pane shows a session's terminal; the terminal itself lives in the host, which is
/// loaded here on first need. A host that fails to load is an error of the region around the
/// slot, which shows it and offers to try again.
export function TerminalSlot({ sessionId, isMain }: { sessionId: string; isMain: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState<unknown>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let release: (() => void) | null = null;
    let gone = false;
    const show = (h: NonNullable<ReturnType<typeof loadedHost>>) => {
      release = h.host(sessionId, el, isMain);
      if (takeFocusWish(sessionId)) h.focus(sessionId);
    };
    const ready = loadedHost();
    if (ready) show(ready);
    else
      load().then(
        (h) => {
          if (!gone) show(h);
        },
        (err: unknown) => {
          if (!gone) setFailed(err instanceof Error ? err : new Error(String(err)));
        },
      );
    return () => {
      gone = true;
      release?.();
    };
  }, [sessionId, isMain]);
  useEffect(() => {
    if (!isMain) return;
    const onResize = () => loadedHost()?.fitMain(sessionId);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [sessionId, isMain]);
  if (failed) throw failed;
  return <div ref={ref} className={isMain ? 'term-host term-host-main' : 'term-host term-host-thumb'} data-session-id={sessionId} />;
}
