// Small pieces the office's views share: a character's face, the agent badge, folder names.
import type { Assigned } from './characters';
import { pictureFor } from './characters';

export function Face({ c, working, className = 'vo-face' }: { c: Assigned; working: boolean; className?: string }) {
  const src = pictureFor(c, working);
  return (
    <span className={className} style={{ background: c.color }}>
      {src ? <img src={src} alt="" draggable={false} /> : <span className="vo-face-symbol">{c.face}</span>}
    </span>
  );
}

export const AgentBadge = ({ agent }: { agent: string | null }) => {
  const a = agent ?? 'claude';
  return <span className={`agent-badge agent-${a} agent-xs`}>{a === 'codex' ? 'Codex' : 'Claude'}</span>;
};

export const lastSegment = (cwd: string) => cwd.split('/').filter(Boolean).at(-1) ?? cwd;
