export { MemoryHubDialog } from './MemoryHubDialog';
export { MemoryOnboarding } from './MemoryOnboarding';
