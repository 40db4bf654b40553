import { useEffect, useRef } from 'react';
import { fitMain, host } from './terminalHost';

/// Where a pane shows a session's terminal; the terminal itself lives in the host.
export function TerminalSlot({ sessionId, isMain }: { sessionId: string; isMain: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    return host(sessionId, el, isMain);
  }, [sessionId, isMain]);
  useEffect(() => {
    if (!isMain) return;
    const onResize = () => fitMain(sessionId);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [sessionId, isMain]);
  return <div ref={ref} className={isMain ? 'term-host term-host-main' : 'term-host term-host-thumb'} data-session-id={sessionId} />;
}
