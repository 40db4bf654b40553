// The element picked in the dev preview: read from the back end's event (the page inside the
// preview may be anything, so its record is checked again here) and turned into the text that
// is typed into the agent's terminal.

export interface PickedElement {
  selector: string;
  tag: string;
  text: string;
  classes: string;
  attrs: Array<[string, string]>;
  url: string;
  ts: number;
}

const LIMITS = { selector: 2000, tag: 64, text: 240, classes: 2000, url: 4000, attrName: 128, attrValue: 2000, attrs: 64 };

// Controls (C0, DEL, C1) never reach a terminal from a page: a line break, an escape or a
// carriage return inside a field would type commands of its own.
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
export const stripControls = (s: string) => s.replace(CONTROLS, '');

function field(o: Record<string, unknown>, key: keyof typeof LIMITS): string | null {
  const v = o[key];
  if (typeof v !== 'string') return null;
  return stripControls(v).slice(0, LIMITS[key]);
}

/// The picked element of an event payload, or null when it has not the record's shape.
export function parsePicked(payload: unknown, now: number): PickedElement | null {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return null;
  const o = payload as Record<string, unknown>;
  const selector = field(o, 'selector');
  const tag = field(o, 'tag');
  const text = field(o, 'text');
  const classes = field(o, 'classes');
  const url = field(o, 'url');
  if (selector === null || tag === null || text === null || classes === null || url === null) return null;
  const rawAttrs = o.attrs;
  if (typeof rawAttrs !== 'object' || rawAttrs === null || Array.isArray(rawAttrs)) return null;
  const attrs: Array<[string, string]> = [];
  for (const [name, value] of Object.entries(rawAttrs as Record<string, unknown>)) {
    if (typeof value !== 'string') return null;
    if (attrs.length >= LIMITS.attrs) break;
    const n = stripControls(name).replace(/\s/g, '').slice(0, LIMITS.attrName);
    if (n) attrs.push([n, stripControls(value).slice(0, LIMITS.attrValue)]);
  }
  return { selector, tag, text: text.trim(), classes, attrs, url, ts: now };
}

const classNames = (classes: string) => classes.split(/\s+/).filter(Boolean);

/// The dialog's summary of the element.
export function pickedSummary(el: PickedElement): string {
  let s = `<${el.tag}>`;
  if (el.classes) s += ` .${classNames(el.classes).slice(0, 3).join('.')}`;
  s += `\n${el.selector}`;
  if (el.text) s += `\n— ${el.text.slice(0, 80)}`;
  return s;
}

/// What is typed into the session: the description, an empty line, the request and a final LF.
export function pickedMessage(el: PickedElement, request: string): string {
  const attrs = el.attrs
    .filter(([name]) => name !== 'class' && name !== 'style')
    .slice(0, 6)
    .map(([name, value]) => `${name}=${JSON.stringify(value)}`)
    .join(' ');
  const lines = ['[korvane picked]', `selector: ${el.selector}`, `tag: <${el.tag}>`];
  if (el.classes) lines.push(`class: ${el.classes}`);
  if (attrs) lines.push(`attrs: ${attrs}`);
  if (el.text) lines.push(`text: ${JSON.stringify(el.text)}`);
  lines.push(`url: ${el.url}`, '', request.trim());
  return `${lines.join('\n')}\n`;
}

/// Picks waiting for their dialog: a page that floods picks cannot pile up dialogs without end.
export const MAX_QUEUED_PICKS = 20;
