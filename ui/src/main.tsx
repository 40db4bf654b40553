import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import { MainShell } from './shell/MainShell';

createRoot(document.getElementById('root')!).render(<MainShell />);
