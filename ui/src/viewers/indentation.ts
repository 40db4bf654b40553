// The indentation a file already uses, so that new lines and the indent keys follow the file
// rather than the editor's default: a tab-indented Makefile must not get recipe lines indented
// with spaces.

// Enough lines to decide on any file people indent by hand; a 4 MiB file is not walked whole.
const LINES_LOOKED_AT = 10_000;
const WIDEST_UNIT = 8;

/// The file's indent unit: "\t" when more indented lines start with a tab than with a space,
/// else the run of spaces that steps between neighbouring lines most often (a step of one space,
/// as in the " * " of block comments, only when there is no other); null when no line is indented.
export function detectIndent(text: string): string | null {
  let tabs = 0;
  let spaces = 0;
  const steps = new Map<number, number>();
  // The width of the last line that was indented with spaces only, or not at all.
  let previous: number | null = 0;
  let start = 0;
  for (let n = 0; n < LINES_LOOKED_AT && start <= text.length; n++) {
    const end = text.indexOf('\n', start);
    const line = text.slice(start, end < 0 ? text.length : end);
    start = end < 0 ? text.length + 1 : end + 1;
    const lead = /^[ \t]*/.exec(line)![0];
    if (line.trim() === '') continue; // blank lines say nothing
    if (lead.startsWith('\t')) {
      tabs++;
      previous = null;
      continue;
    }
    if (lead.includes('\t')) {
      previous = null;
      continue;
    }
    if (lead.length > 0) spaces++;
    if (previous !== null) {
      const step = Math.abs(lead.length - previous);
      if (step > 0 && step <= WIDEST_UNIT) steps.set(step, (steps.get(step) ?? 0) + 1);
    }
    previous = lead.length;
  }
  if (tabs === 0 && spaces === 0) return null;
  if (tabs >= spaces) return '\t';
  const wider = [...steps].filter(([step]) => step > 1);
  let best = 0;
  let most = 0;
  for (const [step, count] of wider.length > 0 ? wider : [...steps]) {
    if (count > most || (count === most && step < best)) {
      best = step;
      most = count;
    }
  }
  return best === 0 ? null : ' '.repeat(best);
}
