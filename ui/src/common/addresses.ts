// Which addresses a rendered document keeps: a link or an image with a scheme outside a short
// list (javascript:, data:, file:, ...) is dropped, a relative one stays.

const SAFE_SCHEMES = new Set(['http', 'https', 'irc', 'ircs', 'mailto', 'xmpp']);

/// The scheme of an address: the text before the first ":" when that ":" comes before any "/",
/// "?" or "#"; null for a relative address.
export function schemeOf(url: string): string | null {
  const colon = url.indexOf(':');
  if (colon < 0) return null;
  for (const stop of ['/', '?', '#']) {
    const at = url.indexOf(stop);
    if (at >= 0 && at < colon) return null;
  }
  return url.slice(0, colon);
}

/// The address kept for a link or an image: "" for a scheme outside the list, else as written.
export function safeAddress(url: string): string {
  const scheme = schemeOf(url);
  return scheme === null || SAFE_SCHEMES.has(scheme.toLowerCase()) ? url : '';
}
