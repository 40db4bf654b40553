import { describe, expect, it } from 'vitest';
import { quotedPrefill } from './ChatDock';

describe('reply prefill', () => {
  it.each([
    ['one line', '  前回の件  ', '> 前回の件\n\n'],
    ['two lines', '一行目\r\n二行目', '> 一行目\n> 二行目\n\n'],
    ['blank', ' \n ', null],
  ])('%s', (_n, text, draft) => expect(quotedPrefill(text)).toBe(draft));
});
