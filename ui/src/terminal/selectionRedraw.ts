// The emulator redraws its selection, and with the DOM renderer every row, on the frame after
// each scroll of its buffer, whether or not anything is selected. While output flows every
// terminal scrolls every frame, so each drew all its rows twice a frame. With nothing selected
// now and nothing drawn as selected, that redraw changes nothing and is skipped.
import type { IDisposable, Terminal } from '@xterm/xterm';

interface SelectionShape {
  refresh?: (...args: unknown[]) => void;
  readonly hasSelection?: boolean;
}

/// Skips the selection redraws of `term` that would draw no selection over none. Answers null,
/// leaving the emulator as it is, when its selection service does not have the shape this
/// relies on; disposing of the answer puts the emulator's own behaviour back.
export function skipIdleSelectionRedraws(term: Terminal): IDisposable | null {
  const selection = (term as unknown as { _core?: { _selectionService?: SelectionShape } })._core?._selectionService;
  const refresh = selection?.refresh;
  if (!selection || typeof refresh !== 'function' || typeof selection.hasSelection !== 'boolean') return null;
  // Unknown at first: the first redraw goes through.
  let drawn = true;
  selection.refresh = (...args: unknown[]) => {
    const has = selection.hasSelection === true;
    if (!has && !drawn) return;
    drawn = has;
    refresh.apply(selection, args);
  };
  return {
    dispose: () => {
      selection.refresh = refresh;
    },
  };
}
