// A large Markdown document cut into sections at its headings, so that the viewer lays out only
// what is near the visible part and re-renders only the sections that changed.

/// Documents above this size are cut; smaller ones render whole.
export const SECTION_THRESHOLD = 128 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}#{1,6}(\s|$)/;
const DEFINITION = /^ {0,3}\[[^\]^][^\]]*\]:\s*\S/;
const MAX_SHARED_DEFINITIONS = 100;

/// The sections of a document: each begins at a heading outside a fenced code block (the first
/// with whatever precedes the first heading). Link reference definitions are shared, so that a
/// reference resolves in every section.
export function splitSections(text: string): string[] {
  const lines = text.split('\n');
  const sections: string[] = [];
  const definitions: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const f = FENCE.exec(line);
    if (fence !== null) {
      if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
    } else if (f) {
      fence = f[1]!;
    } else if (HEADING.test(line) && current.length > 0) {
      sections.push(current.join('\n'));
      current = [];
    } else if (DEFINITION.test(line)) {
      definitions.push(line);
    }
    current.push(line);
  }
  if (current.length > 0) sections.push(current.join('\n'));
  if (definitions.length === 0 || definitions.length > MAX_SHARED_DEFINITIONS) return sections;
  const shared = `\n\n${definitions.join('\n')}\n`;
  return sections.map((s) => s + shared);
}

/// A section's height before it is laid out, from its lines.
export const estimatedHeight = (section: string) => 21 * (section.split('\n').length + 1);
