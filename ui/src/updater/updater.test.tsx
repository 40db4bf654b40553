import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { alertText } from '../ipc';
import { useSessionStore } from '../store';
import { createUpdater, parseReleaseNotes, type UpdaterState } from './updateState';
import { FOCUS_RECHECK_MS, startUpdateSchedule } from './schedule';
import { LAST_SEEN_KEY, whatsNewFor } from './whatsNew';
import { releaseHistory } from './releaseHistory';
import { UpdaterDialog } from './UpdaterDialog';
import { VersionBadge } from './VersionBadge';
import { WhatsNewDialog } from './WhatsNewDialog';

beforeEach(() => {
  localStorage.clear();
  useSessionStore.setState({ overlayCount: 0 });
});
afterEach(cleanup);

function harness(check: () => Promise<unknown>, events: unknown[] = [], fail?: string) {
  const seen: UpdaterState[] = [];
  const restart = vi.fn(async () => undefined);
  const u = createUpdater({
    check,
    downloadAndInstall: async (_rid, onEvent) => {
      for (const e of events) onEvent(e);
      if (fail) throw fail;
    },
    restart,
  });
  u.subscribeUpdater((s) => seen.push(s));
  return { u, seen, restart };
}

describe('update state', () => {
  it('goes checking → uptodate, or available with the version and notes', async () => {
    const none = harness(async () => null);
    await none.u.checkForUpdates();
    expect(none.seen.map((s) => s.status)).toEqual(['idle', 'checking', 'uptodate']);

    const some = harness(async () => ({ rid: 7, version: '0.29.0', body: '' }));
    await some.u.checkForUpdates();
    expect(some.u.state()).toEqual({ status: 'available', version: '0.29.0' });
  });

  it('ends a failed check in "error" with the failure text, and a later check clears it', async () => {
    let answer: () => Promise<unknown> = async () => {
      throw 'updater not configured';
    };
    const h = harness(() => answer());
    await h.u.checkForUpdates();
    expect(h.u.state()).toEqual({ status: 'error', error: 'updater not configured' });
    answer = async () => null;
    await h.u.checkForUpdates();
    expect(h.u.state()).toEqual({ status: 'uptodate' });
  });

  it('reports progress against the announced length, then installs and restarts', async () => {
    const events = [
      { event: 'Started', data: { contentLength: 400 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 300 } },
      { event: 'Finished' },
    ];
    const h = harness(async () => ({ rid: 1, version: '0.29.0' }), events);
    await h.u.downloadAndInstall();
    expect(h.seen.length).toBe(1); // nothing held yet: nothing happens
    await h.u.checkForUpdates();
    await h.u.downloadAndInstall();
    const after = h.seen.slice(h.seen.findIndex((s) => s.status === 'downloading'));
    expect(after.map((s) => [s.status, s.progress])).toEqual([
      ['downloading', 0],
      ['downloading', 0.25],
      ['downloading', 1],
      ['installing', 1],
    ]);
    expect(h.restart).toHaveBeenCalledTimes(1);
  });

  it('has no fraction without a length, and a failed install ends in "error" without restarting', async () => {
    const events = [
      { event: 'Started', data: { contentLength: null } },
      { event: 'Progress', data: { chunkLength: 10 } },
    ];
    const h = harness(async () => ({ rid: 1, version: '0.29.0' }), events, "the update's signature does not match the downloaded file");
    await h.u.checkForUpdates();
    await h.u.downloadAndInstall();
    expect(h.seen.some((s) => s.status === 'downloading' && s.progress === undefined)).toBe(true);
    expect(h.u.state().status).toBe('error');
    expect(h.u.state().error).toBe("the update's signature does not match the downloaded file");
    expect(h.restart).not.toHaveBeenCalled();
  });
});

describe('release notes', () => {
  it.each([
    ['', []],
    ['・新しい画面｜説明つき・二つ目', [{ title: '新しい画面', desc: '説明つき' }, { title: '二つ目' }]],
    ['- one | first\r\n- two\n\n* three |', [{ title: 'one', desc: 'first' }, { title: 'two' }, { title: 'three' }]],
    ['plain text', [{ title: 'plain text' }]],
  ])('%j', (body, items) => {
    expect(parseReleaseNotes(body)).toEqual(items);
  });
});

describe('automatic checks', () => {
  it('checks 5 s after start, on focus only after more than 10 minutes, and on the badge', () => {
    let now = 0;
    let timer: (() => void) | null = null;
    let focus: () => void = () => undefined;
    const check = vi.fn(async () => undefined);
    const s = startUpdateSchedule({
      now: () => now,
      check,
      onFocus: (fn) => ((focus = fn), () => undefined),
      after: (ms, fn) => {
        expect(ms).toBe(5000);
        timer = fn;
        return () => undefined;
      },
    });
    expect(check).not.toHaveBeenCalled();
    now = 5000;
    timer!();
    expect(check).toHaveBeenCalledTimes(1);
    now += 9 * 60_000;
    focus();
    expect(check).toHaveBeenCalledTimes(1);
    now += 2 * 60_000;
    focus();
    expect(check).toHaveBeenCalledTimes(2);
    s.checkNow();
    now += FOCUS_RECHECK_MS;
    focus();
    expect(check).toHaveBeenCalledTimes(3);
  });
});

describe('what is new', () => {
  it('shows an entry once after a version change, never on a first start or for a version without one', () => {
    expect(whatsNewFor('0.14.0')).toBeNull();
    expect(whatsNewFor('0.16.0')?.title).toBe('3 つの大きな機能が増えました');
    expect(whatsNewFor('0.16.0')).toBeNull();
    expect(whatsNewFor('0.28.0')).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe('0.28.0');
  });

  it('offers the plugin of the release and reports a failed install', async () => {
    localStorage.setItem(LAST_SEEN_KEY, '0.13.0');
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const refresh = vi.fn();
    render(
      <WhatsNewDialog
        readVersion={async () => '0.14.0'}
        plugins={{ isInstalled: () => false, refreshInstalled: refresh, install: async () => Promise.reject(new Error('no network')), open: vi.fn() }}
      />,
    );
    const add = await screen.findByText('ノートを追加する');
    expect(screen.getByText('v0.14.0 新機能')).toBeTruthy();
    expect(refresh).toHaveBeenCalled();
    expect(useSessionStore.getState().overlayCount).toBe(1);
    await act(async () => fireEvent.click(add));
    expect(alert).toHaveBeenCalledWith(alertText('インストールに失敗しました', 'no network'));
    expect(alert.mock.calls[0]![0]).toMatch(/^インストールに失敗しました\n\n.*もう一度お試しください.*\n\nno network$/su);
    fireEvent.click(screen.getByText('あとで'));
    expect(document.querySelector('.whatsnew-dialog')).toBeNull();
    expect(useSessionStore.getState().overlayCount).toBe(0);
  });

  it('lists thirteen past releases, newest first', () => {
    expect(releaseHistory.length).toBe(13);
    expect(releaseHistory[0]?.version).toBe('0.18.0');
    expect(releaseHistory.at(-1)?.version).toBe('0.1.1');
  });
});

describe('dialog and badge', () => {
  it.each<[UpdaterState, string, string[]]>([
    [{ status: 'idle' }, '更新を確認するには下のボタンを押してください。', ['更新を確認']],
    [{ status: 'checking' }, '確認中…', []],
    [{ status: 'uptodate' }, '✓ 最新バージョンを使用しています。', ['更新を確認']],
    [{ status: 'available', version: '0.29.0' }, '新バージョン 0.29.0 が使えます 🎉', ['ダウンロードして再起動']],
    [{ status: 'downloading', progress: 0.426 }, 'ダウンロード中 43%', []],
    [{ status: 'downloading' }, 'ダウンロード中 …', []],
    [{ status: 'installing' }, 'インストール中。完了後アプリが再起動します…', []],
    [{ status: 'error', error: 'updater not configured' }, 'エラー: このビルドには更新の配信元が設定されていないため、更新を確認できません', ['更新を確認']],
  ])('%j', (state, body, actions) => {
    render(<UpdaterDialog open state={state} onClose={() => undefined} />);
    expect(document.querySelector('.updater-body')?.textContent).toBe(body);
    expect([...document.querySelectorAll('.updater-actions button')].map((b) => b.textContent)).toEqual(actions);
  });

  it('shows the version, a spinner while checking and the offered version', () => {
    const { rerender } = render(<VersionBadge version={null} state={{ status: 'idle' }} onClick={() => undefined} />);
    expect(screen.getByRole('button').textContent).toBe('v…');
    rerender(<VersionBadge version="" state={{ status: 'uptodate' }} onClick={() => undefined} />);
    expect(screen.getByRole('button').textContent).toBe('v?');
    rerender(<VersionBadge version="0.28.0" state={{ status: 'checking' }} onClick={() => undefined} />);
    expect(document.querySelector('[title="アップデートを確認中…"]')).toBeTruthy();
    rerender(<VersionBadge version="0.28.0" state={{ status: 'available', version: '0.29.0' }} onClick={() => undefined} />);
    expect(screen.getByRole('button').textContent).toBe('↑ 0.29.0');
    expect(screen.getByRole('button').title).toBe('アップデート 0.29.0 あり');
  });
});
