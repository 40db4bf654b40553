// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_PAGE, favouritesText, hostOf, parseFavourites, toggleFavourite, typedToAddress } from './browserAddress';

describe('typed text to address', () => {
  it('follows the address-bar rules', () => {
    const rows: Array<[string, string]> = [
      ['example.com', 'https://example.com'],
      ['example.com/path?q=1', 'https://example.com/path?q=1'],
      ['localhost:3000', 'https://www.google.com/search?q=localhost%3A3000'],
      ['foo.c', 'https://www.google.com/search?q=foo.c'],
      ['two words.com', 'https://www.google.com/search?q=two%20words.com'],
      ['HTTPS://Example.com/A', 'HTTPS://Example.com/A'],
      ['http://a.test/', 'http://a.test/'],
      ['   ', DEFAULT_PAGE],
    ];
    for (const [typed, want] of rows) expect(typedToAddress(typed), typed).toBe(want);
  });
  it('names hosts without www', () => {
    expect(hostOf('https://www.example.com:8080/x')).toBe('example.com:8080');
    expect(hostOf('not a url')).toBe('not a url');
  });
});

describe('favourites', () => {
  it('reads, toggles and writes the list', () => {
    expect(parseFavourites('[{"name": "x"}]')).toEqual([]);
    expect(parseFavourites('oops')).toEqual([]);
    const twice = [
      { name: 'a', url: 'https://a.test/' },
      { name: 'b', url: 'https://a.test/' },
    ];
    expect(toggleFavourite(twice, 'https://a.test/')).toEqual([]);
    expect(toggleFavourite([], 'https://www.b.test/')).toEqual([{ name: 'b.test', url: 'https://www.b.test/' }]);
    expect(favouritesText([{ name: 'a', url: 'u' }])).toBe('[\n  {\n    "name": "a",\n    "url": "u"\n  }\n]\n');
  });
});
