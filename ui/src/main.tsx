import { useEffect, useLayoutEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import { MainShell, loadStage } from './shell/MainShell';
import { RegionBoundary } from './common/RegionBoundary';
import { markFirstScreenPainted } from './shell/firstScreen';
import { startFirstCalls } from './shell/firstCalls';
import { terminalHost } from './terminal';

// The start-up benchmark reads these marks on the page's clock: "bundle-run" once every module
// of the first screen has been evaluated, "first-commit" when React has put the window's content
// into the document (its layout effects), "first-render" once the effects of that render have run
// and "first-screen" at the frame that first draws it.
performance.mark('bundle-run');
startFirstCalls();

// A Linux desktop gets a font list without the macOS families (theme.css says why): set before
// the first render, so that no text is laid out with the other list.
if (/\bLinux\b/.test(navigator.userAgent)) document.documentElement.dataset.platform = 'linux';

// The shell says when WebKit draws with a software rasteriser; styles that are cheap on a GPU but
// costly there (a composited layer clipped to rounded corners) key on this attribute.
if ((window as { __KORVANE_GL__?: string }).__KORVANE_GL__ === 'software') document.documentElement.dataset.gl = 'software';

function FirstScreenMark({ children }: { children: ReactNode }) {
  useLayoutEffect(() => {
    performance.mark('first-commit');
  }, []);
  useEffect(() => {
    performance.mark('first-render');
    requestAnimationFrame(() => {
      performance.mark('first-screen');
      // What the first screen did not need loads now, so that a terminal shows at once later.
      setTimeout(() => {
        markFirstScreenPainted();
        terminalHost.load().catch((err: unknown) => console.warn('[korvane] the terminal failed to load', err));
        loadStage().catch((err: unknown) => console.warn('[korvane] the stage failed to load', err));
      }, 0);
    });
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
