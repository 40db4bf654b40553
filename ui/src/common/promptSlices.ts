// Typing text into a terminal in small slices keeps the agents' input handling from dropping
// characters of a long paste.

export const SLICE_UNITS = 60;

/// Slices of at most `size` UTF-16 code units. A slice never ends between the two halves of a
/// surrogate pair: the pair moves to the next slice, so every slice is well-formed text and no
/// emoji reaches the terminal as two broken halves.
export function promptSlices(text: string, size = SLICE_UNITS): string[] {
  const out: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length && end - at > 1 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) {
      end -= 1;
    }
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}
