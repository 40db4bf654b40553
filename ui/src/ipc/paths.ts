// File names that are not UTF-8 (Linux allows any bytes but "/" and NUL). The back end sends such
// a name as display text with U+FFFD in place of the bad bytes, and beside it a byte-exact form:
// valid text as it is, "%" as "%25", each bad byte as "%XX". Inside the interface the name is one
// string that keeps every byte: each bad byte is the lone surrogate U+DC00 + byte, which no
// well-formed text holds. Paths built from such names by joining strings stay exact, and the
// command layer turns them back into the exact form. Shown, each bad byte reads "\xFF": two
// names that differ only in such bytes would both read "bad�name.txt" with U+FFFD.

// A low surrogate of the range that is not the second half of a pair.
const BAD_BYTE = /(?<![\ud800-\udbff])[\udc80-\udcff]/;
const BAD_BYTES = new RegExp(BAD_BYTE.source, 'g');

/// The interface's string for a name the back end sent with its exact form.
export function fromExact(exact: string): string {
  return exact.replace(/%([0-9A-Fa-f]{2})/g, (_, hex: string) => {
    const byte = parseInt(hex, 16);
    return byte === 0x25 ? '%' : String.fromCharCode(0xdc00 + byte);
  });
}

/// The exact form of a path, or null when it is well-formed text and needs none.
export function exactForm(path: string): string | null {
  if (!BAD_BYTE.test(path)) return null;
  let out = '';
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    if (unit >= 0xdc80 && unit <= 0xdcff && !(i > 0 && isHigh(path.charCodeAt(i - 1)))) {
      out += `%${(unit - 0xdc00).toString(16).toUpperCase()}`;
    } else {
      out += path[i] === '%' ? '%25' : path[i];
    }
  }
  return out;
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;

/// The text to show for a name: every bad byte as "\x" and its two hex digits.
export function shownName(name: string): string {
  if (!BAD_BYTE.test(name)) return name;
  return name.replace(BAD_BYTES, (unit) => `\\x${(unit.charCodeAt(0) - 0xdc00).toString(16).toUpperCase()}`);
}

/// The back end's display text of a name: every bad byte as U+FFFD.
function displayText(name: string): string {
  return BAD_BYTE.test(name) ? name.replace(BAD_BYTES, '\ufffd') : name;
}

/// The arguments naming one path: its display text, and its exact form when it needs one.
export function pathArgs(path: string): { path: string; exact?: string } {
  const exact = exactForm(path);
  return exact === null ? { path } : { path: displayText(path), exact };
}

/// The arguments naming several paths, the same way: the exact forms of all when any needs one.
export function pathListArgs(paths: string[]): { paths: string[]; exactPaths?: string[] } {
  if (!paths.some((p) => BAD_BYTE.test(p))) return { paths };
  return { paths: paths.map(displayText), exactPaths: paths.map((p) => exactForm(p) ?? p.replace(/%/g, '%25')) };
}

/// `encodeURIComponent` for a name that may hold bad bytes: each is sent as itself ("%FF"),
/// where the standard function would throw.
export function uriComponent(name: string): string {
  return name
    .split(new RegExp(`(${BAD_BYTE.source})`))
    .map((piece, i) => (i % 2 ? `%${(piece.charCodeAt(0) - 0xdc00).toString(16).toUpperCase()}` : encodeURIComponent(piece)))
    .join('');
}
