import { useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import { MainShell } from './shell/MainShell';
import { RegionBoundary } from './shell/RegionBoundary';

// The start-up benchmark reads these marks on the page's clock: "bundle-run" once every module
// of the first screen has been evaluated, "first-render" when React has committed the window's
// content and "first-screen" at the frame that first draws it.
performance.mark('bundle-run');

function FirstScreenMark({ children }: { children: ReactNode }) {
  useEffect(() => {
    performance.mark('first-render');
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
