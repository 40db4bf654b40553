// What the Markdown viewer makes of the addresses in a document: relative addresses resolved
// against the folder of the file shown (the schemes it keeps are in common/addresses.ts).

import { schemeOf } from '../common/addresses';

export { safeAddress, schemeOf } from '../common/addresses';

/// The title of a viewer for a path: the text after the last "/", or the whole path when empty.
export function fileTitle(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name || path;
}

export function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at <= 0 ? '/' : path.slice(0, at);
}

/// A relative address (without a scheme, not only a fragment) as an absolute file path against
/// `folder`, its query and fragment dropped and its percent-escapes decoded; null for anything
/// else.
export function resolveRelative(url: string, folder: string): string | null {
  if (!url || url.startsWith('#') || schemeOf(url) !== null || url.startsWith('//')) return null;
  let rest = url.split('#')[0]!.split('?')[0]!;
  try {
    rest = decodeURIComponent(rest);
  } catch {
    // A malformed escape stays as written.
  }
  if (!rest) return null;
  const parts = rest.startsWith('/') ? [] : folder.split('/').filter(Boolean);
  for (const part of rest.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return `/${parts.join('/')}`;
}

/// The address under which the page loads a local file through the file-preview scheme.
export function previewAddress(path: string): string {
  let out = 'korvane-file://localhost';
  for (const byte of new TextEncoder().encode(path)) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9/\-_.~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

export const isMarkdownPath = (path: string) => /\.(md|markdown)$/i.test(path);
