import { lazy } from 'react';

// The hub is a chunk of its own, loaded the first time it opens; the first-run overlay is small
// and decides at start whether to show.
export const MemoryHubDialog = lazy(() => import('./MemoryHubDialog').then((m) => ({ default: m.MemoryHubDialog })));
export { MemoryOnboarding } from './MemoryOnboarding';
