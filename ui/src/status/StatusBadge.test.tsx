import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import type { SessionStatus } from '../ipc';
import { StatusBadge } from './StatusBadge';

describe('status badge', () => {
  const cases: Array<[SessionStatus, string]> = [
    ['running', ''],
    ['awaiting-input', ''],
    [
      'awaiting-approval',
      '<span class="status-badge pulse size-md" style="color:var(--c-status-awaiting-approval)" data-status="awaiting-approval"><span class="dot"></span>承認待ち</span>',
    ],
    ['error', '<span class="status-badge size-md" style="color:var(--c-status-error)" data-status="error"><span class="dot"></span>エラー</span>'],
    [
      'starting',
      '<span class="status-badge pulse size-md" style="color:var(--c-status-starting)" data-status="starting"><span class="dot"></span>起動中</span>',
    ],
    ['exited', '<span class="status-badge size-md" style="color:var(--c-status-exited)" data-status="exited"><span class="dot"></span>終了</span>'],
  ];
  it.each(cases)('%s', (status, html) => {
    expect(renderToStaticMarkup(<StatusBadge status={status} />)).toBe(html);
  });

  it('takes the small size', () => {
    expect(renderToStaticMarkup(<StatusBadge status="exited" size="sm" />)).toContain('class="status-badge size-sm"');
  });
});
