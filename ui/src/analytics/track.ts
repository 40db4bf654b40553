// The analytics tracker: the one way a part of the interface sends a usage event. Events flow
// only while telemetry is on and the build names an analytics project and address; otherwise
// `track` does nothing and no client exists at all. Events carry counts, kinds and flags,
// never the text of a prompt, a path or a secret.
import { onTelemetryChange, readKey, writeKey } from '../store';
import { AnalyticsClient, uuid, type CapturedEvent } from './client';
import { buildSettings, type OutsideSettings } from './settings';
import { sendSurveyAnswer } from './feedback';

export type TrackProps = Record<string, string | number | boolean | null>;

export const FIRST_LAUNCH_KEY = 'korvane.analytics.firstLaunchSent.v1';
export const SURVEY_SENT_EVENT = 'survey sent';

interface TrackerState {
  initialised: boolean;
  lastVersion: string;
  surveyListener: boolean;
  client: AnalyticsClient | null;
}

const st: TrackerState = { initialised: false, lastVersion: '', surveyListener: false, client: null };
let settings: OutsideSettings = buildSettings;
let makeClient = (key: string, host: string) => new AnalyticsClient(key, host);

/// For tests: other build settings and another client transport; forgets the tracker's state.
export function resetTrackerForTest(s: OutsideSettings, make?: (key: string, host: string) => AnalyticsClient): void {
  settings = s;
  if (make) makeClient = make;
  st.initialised = false;
  st.lastVersion = '';
  st.surveyListener = false;
  st.client = null;
}

function onSurveyAnswer(e: CapturedEvent): void {
  if (e.event !== SURVEY_SENT_EVENT || !e.properties) return;
  let answer: string | null = null;
  for (const [k, v] of Object.entries(e.properties)) {
    if (k.startsWith('$survey_response') && typeof v === 'string' && v.trim() !== '') {
      answer = v;
      break;
    }
  }
  if (answer === null) return;
  const dedup = e.properties.$insert_id;
  const externalId = typeof dedup === 'string' ? dedup : typeof e.uuid === 'string' ? e.uuid : uuid();
  sendSurveyAnswer(answer, externalId, settings);
}

export function initAnalytics(telemetry: boolean, version: string): void {
  st.lastVersion = version;
  if (!telemetry || st.initialised) return;
  if (!settings.analyticsKey || !settings.analyticsHost) return;
  try {
    st.initialised = true;
    st.client ??= makeClient(settings.analyticsKey, settings.analyticsHost);
    const client = st.client;
    client.optIn();
    client.register({ product: 'korvane', surface: 'app', app_version: version });
    if (!st.surveyListener) {
      st.surveyListener = true;
      client.onCapture((e) => {
        try {
          onSurveyAnswer(e);
        } catch {
          // Survey copies never disturb the page.
        }
      });
    }
    try {
      if (readKey(FIRST_LAUNCH_KEY) === null) {
        writeKey(FIRST_LAUNCH_KEY, '1');
        client.capture('app_first_launch', { app_version: version });
      }
    } catch {
      // Storage unavailable: no first-launch event.
    }
    client.capture('app_opened', { app_version: version });
  } catch (err) {
    console.warn('[korvane] analytics start failed', err);
  }
}

export function setAnalyticsEnabled(flag: boolean): void {
  if (flag) {
    initAnalytics(true, st.lastVersion);
    return;
  }
  if (!st.initialised) return;
  try {
    st.client?.optOut();
    st.client?.reset();
  } catch {
    // Ignored, as every analytics failure.
  }
  st.initialised = false;
}

onTelemetryChange(setAnalyticsEnabled);

export function track(event: string, props: TrackProps = {}): void {
  if (!st.initialised || !st.client) return;
  try {
    st.client.capture(event, props);
  } catch (err) {
    console.warn('[korvane] track failed', event, err);
  }
}

export function trackUiAction(control: string, method: string, extra: TrackProps = {}): void {
  track('ui_action', { control, method, ...extra });
}

export function trackModeChanged(mode: string, value: string | boolean, method: string): void {
  track('mode_changed', { mode, value, method });
}
