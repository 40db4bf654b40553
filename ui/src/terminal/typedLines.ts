import { useSessionStore } from '../store';
import { TypedLineTracker } from './typedLineTracker';

/// The line each session's user is typing, kept beside the terminals so that the modules that
/// listen for submitted lines need not load the emulator.
export const tracker = new TypedLineTracker((id, line) => useSessionStore.getState().setLastInput(id, line));
