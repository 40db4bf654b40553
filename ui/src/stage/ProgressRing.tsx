import { RING_CIRCUMFERENCE, RING_RADIUS, ringGeometry } from './progress';

/// A 44 × 44 ring filled from the top; without a value it spins, indeterminate.
export function ProgressRing({ value, tone }: { value: number | null | undefined; tone: string }) {
  const g = ringGeometry(value);
  return (
    <svg className={g.indeterminate ? 'progress-ring indet' : 'progress-ring'} width={44} height={44} viewBox="0 0 44 44" data-value={g.text ?? ''}>
      <circle className="ring-track" cx={22} cy={22} r={RING_RADIUS} fill="none" strokeWidth={4} />
      <circle
        className="ring-fill"
        cx={22}
        cy={22}
        r={RING_RADIUS}
        fill="none"
        stroke={tone}
        strokeWidth={4}
        strokeLinecap="round"
        strokeDasharray={RING_CIRCUMFERENCE}
        strokeDashoffset={g.offset}
        transform="rotate(-90 22 22)"
      />
      {g.text !== null && (
        <text x={22} y={22} textAnchor="middle" dominantBaseline="central" className="ring-text">
          {g.text}
        </text>
      )}
    </svg>
  );
}
