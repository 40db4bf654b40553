// What a text file looks like beyond its characters: a byte-order mark, and the line end of each
// line. The editor works on plain lines joined by "\n"; writing back puts the file's own line ends
// where its lines were, so one edited character changes one line on disk, not every line end.
import { ChangeSet, type Text } from '@codemirror/state';

const BOM = '\uFEFF';
// Line ends as the editor splits them: "\r\n", a lone "\r" or a lone "\n".
const BREAK = /\r\n?|\n/g;

/// The line end a file uses most (the first seen wins a tie); "\n" for a file of one line.
function dominantEnd(counts: Map<string, number>): string {
  let best = '\n';
  let most = 0;
  for (const [end, n] of counts) {
    if (n > most) {
      best = end;
      most = n;
    }
  }
  return best;
}

export class FileShape {
  /// Changes made since `base`, the text whose line ends `odd` describes.
  private changes: ChangeSet;

  private constructor(
    readonly bom: boolean,
    /// The line end of new lines and of every line not listed in `odd`.
    readonly eol: string,
    private base: Text | null,
    /// Line number (1-based, as the editor counts) → its line end, where that is not `eol`.
    private odd: Map<number, string>,
  ) {
    this.changes = ChangeSet.empty(0);
  }

  /// The shape of `raw` and the text the editor is to show (without the byte-order mark).
  static read(raw: string): { text: string; shape: FileShape } {
    const bom = raw.startsWith(BOM);
    const text = bom ? raw.slice(BOM.length) : raw;
    const ends: string[] = [];
    const counts = new Map<string, number>();
    for (const m of text.matchAll(BREAK)) {
      ends.push(m[0]);
      counts.set(m[0], (counts.get(m[0]) ?? 0) + 1);
    }
    const eol = dominantEnd(counts);
    const odd = new Map<number, string>();
    ends.forEach((end, i) => {
      if (end !== eol) odd.set(i + 1, end);
    });
    return { text, shape: new FileShape(bom, eol, null, odd) };
  }

  /// Binds the shape to the document the editor made of the text `read` gave.
  attach(doc: Text): void {
    this.base = doc;
    this.changes = ChangeSet.empty(doc.length);
  }

  /// Follows one edit of the document.
  track(changes: ChangeSet): void {
    if (!changes.empty) this.changes = this.changes.compose(changes);
  }

  /// The file's bytes for `doc` (the document the tracked edits led to): lines the edits left
  /// whole keep their own line end, new ones get `eol`. From then on `doc` is the base, so later
  /// writes keep what this one wrote.
  write(doc: Text): string {
    const base = this.base;
    // Unchanged stretches of the document: [from, to) in `doc`, and where they began in `base`.
    const gaps: Array<[number, number, number]> = [];
    if (base) this.changes.iterGaps((fromA, fromB, length) => gaps.push([fromB, fromB + length, fromA]));
    const parts: string[] = this.bom ? [BOM] : [];
    const odd = new Map<number, string>();
    let g = 0;
    const lines = doc.lines;
    for (let n = 1; n <= lines; n++) {
      const line = doc.line(n);
      parts.push(line.text);
      if (n === lines) break;
      // The line break is the character right after the line's end.
      const at = line.to;
      while (g < gaps.length && gaps[g]![1] <= at) g++;
      let end = this.eol;
      const gap = gaps[g];
      if (base && gap && gap[0] <= at) end = this.odd.get(base.lineAt(gap[2] + (at - gap[0])).number) ?? this.eol;
      if (end !== this.eol) odd.set(n, end);
      parts.push(end);
    }
    this.base = doc;
    this.odd = odd;
    this.changes = ChangeSet.empty(doc.length);
    return parts.join('');
  }
}
