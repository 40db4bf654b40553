// A small product-analytics client: anonymous only (never identified, no person profiles), no
// automatic page views, clicks or recordings; each captured event is posted to the service's
// capture address with the project key.
import { readKey, removeKey, writeKey } from '../store';

export interface CapturedEvent {
  event: string;
  uuid: string;
  properties: Record<string, unknown>;
}

const ID_KEY = 'korvane.analytics.anonymousId.v1';

export const uuid = (): string => globalThis.crypto.randomUUID();

export class AnalyticsClient {
  private optedIn = false;
  private common: Record<string, unknown> = {};
  private listeners: Array<(e: CapturedEvent) => void> = [];
  private id: string;

  constructor(
    private readonly key: string,
    private readonly host: string,
    private readonly post: (url: string, body: string) => Promise<unknown> = (url, body) =>
      fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }),
  ) {
    this.id = readKey(ID_KEY) ?? this.freshId();
  }

  private freshId(): string {
    const id = uuid();
    writeKey(ID_KEY, id);
    return id;
  }

  anonymousId(): string {
    return this.id;
  }
  optIn(): void {
    this.optedIn = true;
  }
  optOut(): void {
    this.optedIn = false;
  }
  /// Forgets the anonymous identifier and the registered properties.
  reset(): void {
    removeKey(ID_KEY);
    this.id = this.freshId();
    this.common = {};
  }
  register(props: Record<string, unknown>): void {
    this.common = { ...this.common, ...props };
  }
  onCapture(fn: (e: CapturedEvent) => void): void {
    this.listeners.push(fn);
  }

  capture(event: string, props: Record<string, unknown> = {}): void {
    if (!this.optedIn) return;
    const captured: CapturedEvent = {
      event,
      uuid: uuid(),
      properties: { ...this.common, ...props, $process_person_profile: false },
    };
    const body = JSON.stringify({
      api_key: this.key,
      event,
      distinct_id: this.id,
      uuid: captured.uuid,
      timestamp: new Date().toISOString(),
      properties: captured.properties,
    });
    void this.post(`${this.host.replace(/\/+$/, '')}/capture/`, body).catch(() => undefined);
    for (const l of this.listeners) {
      try {
        l(captured);
      } catch {
        // A listener's fault stays its own.
      }
    }
  }
}
