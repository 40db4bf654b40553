// The moment the first screen has been painted (main.tsx says it, at the frame that draws it).
// Work the first screen does not need waits for it: a chunk fetched and evaluated, or a style
// sheet put into the document, before then takes the page's thread on the way to the first screen.
let painted!: () => void;

/// Resolves once the first screen is on the screen; never, in a page without main.tsx.
export const firstScreenPainted = new Promise<void>((resolve) => (painted = resolve));

/// Called once by main.tsx at the first screen's frame.
export function markFirstScreenPainted(): void {
  painted();
}
