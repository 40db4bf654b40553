// The window asks one first-run question at a time: the welcome card's first step (register the
// MCP server) before the memory hub's welcome, which waits while that step may still be shown.
import { create } from 'zustand';

/// "checking": the welcome screen is up and has not yet heard whether setup is needed;
/// "shown": its setup step is on the screen; "none": no welcome step is, or can be, shown.
export type WelcomeStep = 'none' | 'checking' | 'shown';

interface FirstRunState {
  welcomeStep: WelcomeStep;
  setWelcomeStep(step: WelcomeStep): void;
}

export const useFirstRun = create<FirstRunState>()((set) => ({
  welcomeStep: 'none',
  setWelcomeStep: (welcomeStep) => set({ welcomeStep }),
}));
