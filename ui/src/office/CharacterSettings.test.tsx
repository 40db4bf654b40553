import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CharacterSettings } from './CharacterSettings';
import { AgentPolicySettings } from './AgentPolicySettings';
import { CharacterBook, KEYS, type KeyStorage } from './characters';

afterEach(cleanup);

function storage(): KeyStorage & { data: Record<string, string>; full: boolean } {
  const s = {
    data: {} as Record<string, string>,
    full: false,
    getItem: (k: string): string | null => s.data[k] ?? null,
    setItem: (k: string, v: string) => {
      if (s.full) throw new Error('QuotaExceededError');
      s.data[k] = v;
    },
  };
  return s;
}

const field = (form: HTMLElement, label: string) =>
  [...form.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))!.querySelector('input, select') as HTMLInputElement;

async function pickPicture(form: HTMLElement, label: string, bytes = 'png') {
  const input = form.querySelector(`input[type=file][aria-label="${label}"]`) as HTMLInputElement;
  const file = new File([bytes], 'face.png', { type: 'image/png' });
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
    await new Promise((r) => setTimeout(r, 20));
  });
}

describe('character dialog', () => {
  it('checks the add form, then adds with trimmed texts and the chosen roles, keeping the colour', async () => {
    const s = storage();
    const book = new CharacterBook(s, vi.fn());
    render(<CharacterSettings onClose={() => undefined} book={book} />);
    const form = screen.getByRole('region', { name: '＋ 新しいキャラを追加' });
    const add = screen.getByRole('button', { name: 'キャラを追加' });
    fireEvent.click(add);
    expect(form.querySelector('.vo-error')!.textContent).toBe('名前を入れてください。');
    fireEvent.change(field(form, '名前'), { target: { value: '  ネロ ' } });
    fireEvent.click(add);
    expect(form.querySelector('.vo-error')!.textContent).toBe('画像を1枚以上入れてください（作業中／休憩中）。');
    fireEvent.change(field(form, 'アクセント色'), { target: { value: '#112233' } });
    fireEvent.click(screen.getByRole('group', { name: 'ネロの担当ロール' }).querySelector('label:nth-child(7) input')!);
    await pickPicture(form, '作業中の画像');
    fireEvent.click(add);
    const made = JSON.parse(s.data[KEYS.characters]!);
    expect(made).toHaveLength(1);
    expect([made[0].name, made[0].color, made[0].working.startsWith('data:image/png')]).toEqual(['ネロ', '#112233', true]);
    expect(book.characterOfRole('リサーチ')).toBe(made[0].id);
    expect(field(form, '名前').value).toBe('');
    expect(field(form, 'アクセント色').value).toBe('#112233');
    expect(form.querySelector('.vo-error')!.textContent).toBe('');
    expect(screen.getAllByRole('listitem')).toHaveLength(7);
  });

  // A refused write used to clear the form as if it had been saved.
  it('keeps the add form and says so when storage refuses a new character', async () => {
    const s = storage();
    const book = new CharacterBook(s, vi.fn());
    render(<CharacterSettings onClose={() => undefined} book={book} />);
    const form = screen.getByRole('region', { name: '＋ 新しいキャラを追加' });
    fireEvent.change(field(form, '名前'), { target: { value: 'ネロ' } });
    await pickPicture(form, '休憩中の画像');
    s.full = true;
    fireEvent.click(screen.getByRole('button', { name: 'キャラを追加' }));
    expect(form.querySelector('.vo-error')!.textContent).toBe('キャラの保存に失敗しました。');
    expect(field(form, '名前').value).toBe('ネロ');
    expect(form.querySelector('img[alt="休憩中"]')).not.toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(6);
  });

  it('leaves the edit form open with the edits when a built-in override cannot be stored', () => {
    const s = storage();
    const book = new CharacterBook(s, vi.fn());
    render(<CharacterSettings onClose={() => undefined} book={book} />);
    fireEvent.click(screen.getByTitle('テオを編集'));
    const form = screen.getByRole('region', { name: 'テオを編集' });
    fireEvent.change(field(form, '名前'), { target: { value: 'テオ2' } });
    s.full = true;
    fireEvent.click(screen.getByRole('button', { name: '変更を保存' }));
    expect(screen.getByRole('region', { name: 'テオ2を編集' })).toBeTruthy();
    expect(book.all()[0]!.name).toBe('テオ');
    s.full = false;
    fireEvent.click(screen.getByRole('button', { name: '変更を保存' }));
    expect(screen.queryByRole('region', { name: /を編集$/ })).toBeNull();
    expect(book.all()[0]!.name).toBe('テオ2');
  });

  it('moves a role between characters from the checkboxes', () => {
    const book = new CharacterBook(storage(), vi.fn());
    render(<CharacterSettings onClose={() => undefined} book={book} />);
    const box = (name: string, role: string) =>
      [...screen.getByRole('group', { name: `${name}の担当ロール` }).querySelectorAll('label')].find((l) => l.textContent === role)!.querySelector('input')!;
    expect(box('テオ', '実装').checked).toBe(true);
    fireEvent.click(box('ジン', '実装'));
    expect(box('ジン', '実装').checked).toBe(true);
    expect(box('テオ', '実装').checked).toBe(false);
  });
});

describe('agent priority dialog', () => {
  it('adds a rule on Return, refuses an empty keyword, and lists the defaults after the user rules', () => {
    const s = storage();
    const book = new CharacterBook(s, vi.fn());
    render(<AgentPolicySettings onClose={() => undefined} book={book} />);
    const form = screen.getByRole('region', { name: '＋ ルールを追加' });
    fireEvent.click(screen.getByRole('button', { name: '登録' }));
    expect(form.querySelector('.vo-error')!.textContent).toBe('タスク種別 (キーワード) を入れてください。');
    fireEvent.change(field(form, '担当エージェント'), { target: { value: 'codex' } });
    fireEvent.change(field(form, 'タスク種別'), { target: { value: ' リファクタ ' } });
    fireEvent.keyDown(field(form, 'タスク種別'), { key: 'Enter' });
    const rows = [...document.querySelectorAll('.vo-rule')].map((r) => r.textContent);
    expect(rows).toEqual(['Codexリファクタ', 'Claudeマスター既定', 'Claude設計既定', 'Codex設計レビュー既定', 'Codex実装レビュー既定', 'Codexレビュー既定']);
    expect(field(form, 'タスク種別').value).toBe('');
    expect(field(form, '担当エージェント').value).toBe('claude');
    expect(book.pickAgent('リファクタ')).toBe('codex');
    fireEvent.click(screen.getByLabelText('常にレビューを挟む'));
    expect(JSON.parse(s.data[KEYS.policy]!).alwaysReview).toBe(false);
  });
});
