// The feedback form's post and the copies of survey answers, to the hosted feedback endpoint.
import { buildSettings, type OutsideSettings } from './settings';
import { uuid } from './client';

export function versionSuffix(version: string): string {
  const v = version.trim();
  if (v === '' || v === '?' || v === 'unknown') return '';
  return `\n\n---\nkorvane ${v}`;
}

export type Post = (url: string, init: { method: 'POST'; headers: Record<string, string>; body: string }) => Promise<{ ok: boolean; status: number }>;

const defaultPost: Post = (url, init) => fetch(url, init);

function postRecord(record: object, settings: OutsideSettings, post: Post) {
  if (!settings.feedbackUrl) return Promise.reject(new Error('意見の送り先が設定されていません'));
  return post(settings.feedbackUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(record) });
}

export async function sendFeedback(text: string, version: string, settings: OutsideSettings = buildSettings, post: Post = defaultPost): Promise<void> {
  const trimmed = text.trim();
  if (!trimmed) throw new Error('空です');
  const record = {
    secret: settings.feedbackSecret,
    product_id: settings.feedbackProductId,
    source: 'in_app',
    text: trimmed + versionSuffix(version),
    external_id: uuid(),
    stage_name: '',
  };
  const res = await postRecord(record, settings, post);
  if (res.status < 200 || res.status > 299) throw new Error(`送信に失敗しました (${res.status})`);
}

export function sendSurveyAnswer(answer: string, externalId: string, settings: OutsideSettings = buildSettings, post: Post = defaultPost): void {
  const record = { secret: settings.feedbackSecret, product_id: settings.feedbackProductId, text: answer, external_id: externalId, stage_name: '' };
  void postRecord(record, settings, post).catch(() => undefined);
}
