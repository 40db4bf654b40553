// The one way a part of the interface sends a usage event. The analytics client attaches itself
// as the sink; without one (and while telemetry is off) events go nowhere.
export type TrackProps = Record<string, string | number | boolean | null>;
type Sink = (event: string, props: TrackProps) => void;

let sink: Sink | null = null;

export function setTrackSink(next: Sink | null): void {
  sink = next;
}

export function track(event: string, props: TrackProps = {}): void {
  try {
    sink?.(event, props);
  } catch (err) {
    console.warn('[korvane] track failed', event, err);
  }
}
