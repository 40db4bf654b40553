// The open office's key handler, kept apart from the office itself so that the application's
// key handling can ask it without loading the office.

let handler: ((e: KeyboardEvent) => void) | null = null;

/// Sets the open office's handler; answers the function that takes it back off.
export function holdOfficeKeys(onKey: (e: KeyboardEvent) => void): () => void {
  handler = onKey;
  return () => {
    if (handler === onKey) handler = null;
  };
}

/// Runs the open office's keys (Escape, ⌘K, ⌘L) before any other handler; true when it took one.
export function officeTakesKey(e: KeyboardEvent): boolean {
  if (!handler) return false;
  handler(e);
  return e.defaultPrevented;
}
