// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fileName, lastNumber, pdfPageName } from './mediaNames';

describe('media page names', () => {
  it('numbers after the highest existing number, not the count, so nothing is overwritten', () => {
    // 002 was deleted: counting would give 003 again.
    expect(lastNumber(['/m/001_a.png', '/m/003_b.png'])).toBe(3);
    expect(lastNumber([])).toBe(0);
    expect(lastNumber(['/m/x.png', '/m/y.png'])).toBe(2);
    expect(lastNumber(['/m/1000_z.png', '/m/004_q.png'])).toBe(1000);
  });

  it.each([
    [4, 'shot 1.PNG', 'image/png', '004_shot_1.PNG'],
    [5, '写真', 'image/jpeg', '005___.jpg'],
    [6, '', 'image/webp', '006_image.webp'],
    [7, 'noext', '', '007_noext.png'],
    [8, 'a.b-c_d', 'image/svg+xml', '008_a.b-c_d.svg'],
    [9, 'svgfile', 'image/svg+xml', '009_svgfile.svg'],
  ])('file %s %j %j', (n, name, mime, out) => expect(fileName(n, name, mime)).toBe(out));

  it('names PDF pages by document and page', () => {
    expect(pdfPageName(12, '/d/Report.PDF', 3)).toBe('012_Report_p03.png');
    expect(pdfPageName(1, '/d/.pdf', 1)).toBe('001_doc_p01.png');
  });
});
