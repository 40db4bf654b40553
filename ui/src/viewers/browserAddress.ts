// What the in-app browser's address field makes of typed text, and its favourites.

/// The page a new browser view starts on, and the search that typed words go to.
export const DEFAULT_PAGE = 'https://www.google.com/';
export const SEARCH_ADDRESS = 'https://www.google.com/search';
const FAVICON_SERVICE = 'https://www.google.com/s2/favicons';

const BARE_HOST = /^[^\s/]+\.[^\s/]{2,}(\/.*)?$/;

/// Typed text to an address: blank opens the default page, web addresses stay, a bare host name
/// gains "https://", anything else is searched for.
export function typedToAddress(typed: string): string {
  const t = typed.trim();
  if (!t) return DEFAULT_PAGE;
  if (/^https?:\/\//i.test(t)) return t;
  if (!/\s/.test(t) && BARE_HOST.test(t)) return `https://${t}`;
  return `${SEARCH_ADDRESS}?q=${encodeURIComponent(t)}`;
}

/// The host (with port) of an address without a leading "www."; other text as it is.
export function hostOf(address: string): string {
  try {
    return new URL(address).host.replace(/^www\./, '');
  } catch {
    return address;
  }
}

export function faviconOf(address: string): string {
  let host = address;
  try {
    host = new URL(address).host;
  } catch {
    // Not a URL: the service answers its default icon.
  }
  return `${FAVICON_SERVICE}?domain=${encodeURIComponent(host)}&sz=64`;
}

export interface Favourite {
  name: string;
  url: string;
}

/// The favourites file's list; entries without a url are dropped, anything unreadable is empty.
export function parseFavourites(text: string): Favourite[] {
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v)) return [];
    return v.flatMap((e: unknown) => {
      if (typeof e !== 'object' || e === null) return [];
      const o = e as Record<string, unknown>;
      if (typeof o.url !== 'string' || !o.url) return [];
      return [{ name: typeof o.name === 'string' ? o.name : '', url: o.url }];
    });
  } catch {
    return [];
  }
}

export const favouritesText = (list: Favourite[]) => `${JSON.stringify(list, null, 2)}\n`;

/// The star: removes every entry of the address, or adds it under its host.
export function toggleFavourite(list: Favourite[], address: string): Favourite[] {
  return list.some((f) => f.url === address) ? list.filter((f) => f.url !== address) : [...list, { name: hostOf(address), url: address }];
}
