import { useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import { MainShell } from './shell/MainShell';
import { RegionBoundary } from './shell/RegionBoundary';

/// Marks "first-screen" on the page's clock at the frame that first draws the window's
/// content: what the start-up benchmark reads.
function FirstScreenMark({ children }: { children: ReactNode }) {
  useEffect(() => {
    requestAnimationFrame(() => performance.mark('first-screen'));
  }, []);
  return children;
}

createRoot(document.getElementById('root')!).render(
  <FirstScreenMark>
    <RegionBoundary region="window">
      <MainShell />
    </RegionBoundary>
  </FirstScreenMark>,
);
