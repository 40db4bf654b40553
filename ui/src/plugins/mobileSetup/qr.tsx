// QR codes for the mobile setup page: UTF-8 text in the most compact segment mode, the smallest
// version that fits at level L, the error correction then raised as far as that version allows,
// the mask by the standard's penalty rules; drawn as crisp SVG with a two-module quiet zone.
import { encode } from 'uqr';

export const QUIET_ZONE = 2;

/// The modules of the code for `value`, quiet zone included; true is dark.
export function qrModules(value: string): boolean[][] {
  return encode(value, { ecc: 'L', boostEcc: true, border: QUIET_ZONE }).data;
}

/// One path of unit squares, a run of dark modules in a row drawn as one rectangle.
function darkPath(modules: boolean[][]): string {
  let d = '';
  modules.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      if (!row[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < row.length && row[x]) x++;
      d += `M${start} ${y}h${x - start}v1h${start - x}z`;
    }
  });
  return d;
}

export function QrCode({ value, size = 150 }: { value: string; size?: number }) {
  const modules = qrModules(value);
  const n = modules.length;
  return (
    <svg className="qr-code" width={size} height={size} viewBox={`0 0 ${n} ${n}`} shapeRendering="crispEdges" role="img" aria-label={value}>
      <rect width={n} height={n} fill="#fff" />
      <path d={darkPath(modules)} fill="#000" />
    </svg>
  );
}
