import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import { MainShell } from './shell/MainShell';
import { RegionBoundary } from './shell/RegionBoundary';

createRoot(document.getElementById('root')!).render(
  <RegionBoundary region="window">
    <MainShell />
  </RegionBoundary>,
);
