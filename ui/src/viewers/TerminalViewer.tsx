// The shell pane of a session: a plain shell in the session's folder, hosted like a main terminal.
import { useSessionStore } from '../store';
import { TerminalSlot } from '../terminal';
import { sessionOps } from '../sessions';
import { Icon } from '../common/Icon';
import { ViewerFrame } from './ViewerFrame';
import { keyText } from '../common/shortcutTable';

export function TerminalViewer({ sessionId }: { sessionId: string }) {
  const shell = useSessionStore((s) => s.sessions.find((r) => r.parentId === sessionId));
  const layout = useSessionStore((s) => s.terminalViewerLayouts[sessionId]);
  if (!shell) return null;
  return (
    <ViewerFrame
      kind="terminal"
      className="terminal-viewer"
      sid={sessionId}
      layout={layout}
      onLayout={(l) => useSessionStore.getState().setTerminalViewerLayout(sessionId, l)}
      onClose={() => void sessionOps.closeSession(shell.id).catch((e: unknown) => console.warn('[korvane] shell close failed', e))}
      closeTitle={keyText('閉じる (⌘T)')}
      title={
        <>
          <Icon name="grid" size={12} />
          <span className="terminal-viewer-word">shell</span>
          <span className="terminal-viewer-cwd">{shell.cwd}</span>
        </>
      }
    >
      <TerminalSlot sessionId={shell.id} isMain />
    </ViewerFrame>
  );
}
