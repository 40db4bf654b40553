import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../store';
import { AnalyticsClient } from './client';
import { FeedbackButton } from './FeedbackButton';
import { sendFeedback, type Post } from './feedback';
import { heartbeatProps } from './heartbeat';
import { FIRST_LAUNCH_KEY, SURVEY_SENT_EVENT, initAnalytics, resetTrackerForTest, setAnalyticsEnabled, track, trackUiAction } from './track';
import type { OutsideSettings } from './settings';

const SETTINGS: OutsideSettings = {
  analyticsKey: 'phc_test',
  analyticsHost: 'https://analytics.test',
  feedbackUrl: 'https://feedback.test/voc_ingest',
  feedbackSecret: 'S'.repeat(32),
  feedbackProductId: '00000000-0000-4000-8000-000000000000',
};

interface Sent {
  url: string;
  body: Record<string, unknown>;
}
let sent: Sent[];
let clients: number;
const capture = () => sent.filter((s) => s.url.endsWith('/capture/'));
const names = () => capture().map((s) => s.body.event);

beforeEach(() => {
  localStorage.clear();
  sent = [];
  clients = 0;
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (url, init) => {
    sent.push({ url: String(url), body: JSON.parse(String(init?.body)) });
    return new Response('', { status: 200 });
  });
  resetTrackerForTest(SETTINGS, (key, host) => {
    clients++;
    return new AnalyticsClient(key, host, async (url, body) => sent.push({ url, body: JSON.parse(body) }));
  });
});
afterEach(cleanup);

describe('analytics tracker', () => {
  it('sends nothing at all while telemetry is off', () => {
    initAnalytics(false, '0.28.0');
    track('session_created', { agent_kind: 'claude' });
    expect(sent).toEqual([]);
    expect(clients).toBe(0);
  });

  it('sends no events and starts no client when the build names no analytics project', () => {
    resetTrackerForTest({ ...SETTINGS, analyticsKey: '' });
    initAnalytics(true, '0.28.0');
    track('app_heartbeat');
    expect(sent).toEqual([]);
    expect(clients).toBe(0);
  });

  it('sends the first launch once, then only app_opened, with the common properties', () => {
    initAnalytics(true, '0.28.0');
    expect(names()).toEqual(['app_first_launch', 'app_opened']);
    expect(localStorage.getItem(FIRST_LAUNCH_KEY)).toBe('1');
    const opened = capture()[1]!.body;
    expect(opened.api_key).toBe('phc_test');
    expect(opened.properties).toMatchObject({ product: 'korvane', surface: 'app', app_version: '0.28.0', $process_person_profile: false });

    resetTrackerForTest(SETTINGS);
    sent = [];
    initAnalytics(true, '0.28.0');
    expect(names()).toEqual(['app_opened']);
  });

  it('turned off and on again: nothing in between, app_opened again, a new anonymous id', () => {
    initAnalytics(true, '0.28.0');
    const firstId = capture()[0]!.body.distinct_id;
    setAnalyticsEnabled(false);
    trackUiAction('new', 'click');
    expect(names()).toEqual(['app_first_launch', 'app_opened']);
    setAnalyticsEnabled(true);
    trackUiAction('new', 'click');
    expect(names()).toEqual(['app_first_launch', 'app_opened', 'app_opened', 'ui_action']);
    const last = capture().at(-1)!.body;
    expect(last.properties).toMatchObject({ control: 'new', method: 'click', app_version: '0.28.0' });
    expect(last.distinct_id).not.toBe(firstId);
    expect(clients).toBe(1);
    // Already on: nothing new.
    setAnalyticsEnabled(true);
    expect(names().length).toBe(4);
  });

  it('copies survey answers to the feedback endpoint, ignoring blank answers', () => {
    initAnalytics(true, '0.28.0');
    sent = [];
    track(SURVEY_SENT_EVENT, { $survey_id: 's1', $survey_response: '   ', $survey_response_2: ' とても良い ', $insert_id: 'dedup-1' });
    track(SURVEY_SENT_EVENT, { $survey_response: '' });
    const copies = sent.filter((s) => s.url === SETTINGS.feedbackUrl);
    expect(copies.length).toBe(1);
    expect(Object.keys(copies[0]!.body)).toEqual(['secret', 'product_id', 'text', 'external_id', 'stage_name']);
    expect(copies[0]!.body).toMatchObject({ text: ' とても良い ', external_id: 'dedup-1', stage_name: '' });
  });
});

describe('feedback', () => {
  const post = (status: number) => {
    const calls: Array<{ url: string; body: string; headers: Record<string, string> }> = [];
    const fn: Post = async (url, init) => {
      calls.push({ url, body: init.body, headers: init.headers });
      return { ok: status < 300, status };
    };
    return { fn, calls };
  };

  it('posts the trimmed text with the version suffix, byte for byte', async () => {
    const p = post(200);
    vi.spyOn(globalThis.crypto, 'randomUUID').mockReturnValue('11111111-2222-4333-8444-555555555555');
    await sendFeedback('  遅い \n', '0.28.0', SETTINGS, p.fn);
    expect(p.calls[0]!.url).toBe('https://feedback.test/voc_ingest');
    expect(p.calls[0]!.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(p.calls[0]!.body).toBe(
      `{"secret":"${'S'.repeat(32)}","product_id":"00000000-0000-4000-8000-000000000000","source":"in_app",` +
        `"text":"遅い\\n\\n---\\nkorvane 0.28.0","external_id":"11111111-2222-4333-8444-555555555555","stage_name":""}`,
    );
  });

  it.each([['?'], ['unknown'], ['  ']])('adds no suffix for the version %j', async (version) => {
    const p = post(200);
    await sendFeedback('x', version, SETTINGS, p.fn);
    expect(JSON.parse(p.calls[0]!.body).text).toBe('x');
  });

  it('refuses blank text, names the status of a failed post, and needs an address', async () => {
    const p = post(500);
    await expect(sendFeedback('   ', '0.28.0', SETTINGS, p.fn)).rejects.toThrow('空です');
    await expect(sendFeedback('x', '0.28.0', SETTINGS, p.fn)).rejects.toThrow('送信に失敗しました (500)');
    await expect(sendFeedback('x', '0.28.0', { ...SETTINGS, feedbackUrl: '' }, p.fn)).rejects.toThrow('意見の送り先が設定されていません');
    expect(p.calls.length).toBe(1);
  });

  it('keeps the text and shows the failure; a success thanks and counts the event', async () => {
    initAnalytics(true, '0.28.0');
    let fail = true;
    const send = vi.fn(async () => {
      if (fail) throw new Error('送信に失敗しました (500)');
    });
    render(<FeedbackButton appVersion="0.28.0" send={send} />);
    fireEvent.click(screen.getByTitle('意見・要望を送る'));
    const area = screen.getByPlaceholderText('例: セッションが増えるとどれを見ればいいか分からない') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(area);
    const button = screen.getByText('送る (Ctrl+Enter)') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.change(area, { target: { value: ' 提案 ' } });
    await act(async () => fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true }));
    expect(screen.getByText('送信に失敗しました (500)')).toBeTruthy();
    expect(area.value).toBe(' 提案 ');
    fail = false;
    await act(async () => fireEvent.click(screen.getByText('送る (Ctrl+Enter)')));
    expect(screen.getByText('送りました。ありがとうございます！')).toBeTruthy();
    expect(capture().at(-1)!.body).toMatchObject({ event: 'feedback_sent', properties: { text_length: 2 } });
    expect(send).toHaveBeenLastCalledWith(' 提案 ', '0.28.0');
  });

  it('closes on Escape and on a press outside', () => {
    render(<FeedbackButton appVersion="" send={async () => undefined} />);
    fireEvent.click(screen.getByTitle('意見・要望を送る'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByTitle('意見・要望を送る'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('heartbeat', () => {
  it('counts the sessions that have not exited', () => {
    const r = (id: string, status: string, agentKind = 'claude') => ({ id, status, agentKind }) as unknown as SessionRecord;
    const props = heartbeatProps({
      sessions: [r('a', 'awaiting-input'), r('b', 'running', 'codex'), r('c', 'exited', 'codex')],
      teamOf: { a: 'p', b: 'p' },
      viewMode: 'main',
      followMode: true,
      railOpen: false,
    });
    expect(props).toEqual({
      sessions_open: 2,
      awaiting_input: 1,
      awaiting_approval: 0,
      running: 1,
      codex_sessions: 1,
      teams: 1,
      view_mode: 'main',
      follow_mode: true,
      rail_open: false,
    });
  });
});
