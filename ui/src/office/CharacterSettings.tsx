// The character dialog: every character with its roles, an edit form and an add form.
import { useEffect, useReducer, useState } from 'react';
import { Icon } from '../common/Icon';
import { characterBook, ROLES, type CharacterBook, type OfficeCharacter } from './characters';

const READ_FAILED = '画像の読み込みに失敗しました。';
const SAVE_FAILED = 'キャラの保存に失敗しました。';

export function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === 'string' ? resolve(r.result) : reject(new Error('no data')));
    r.onerror = () => reject(r.error ?? new Error('read failed'));
    r.readAsDataURL(file);
  });
}

export function DialogFrame({ title, onClose, children }: { title: string; onClose: () => void; children: React.ReactNode }) {
  return (
    <div className="vo-dialog-wrap" onMouseDown={(e) => e.stopPropagation()} onWheel={(e) => e.stopPropagation()}>
      <div className="vo-scrim" onClick={onClose} />
      <div className="vo-dialog" role="dialog" aria-label={title}>
        <header className="vo-dialog-head">
          <b>{title}</b>
          <button type="button" title="閉じる" onClick={onClose}>
            <Icon name="close" />
            閉じる
          </button>
        </header>
        <div className="vo-dialog-body">{children}</div>
      </div>
    </div>
  );
}

function PicturePicker({
  label,
  alt,
  value,
  onPick,
  onError,
}: {
  label: string;
  alt: string;
  value: string | undefined;
  onPick: (url: string) => void;
  onError: () => void;
}) {
  return (
    <label className="vo-picture">
      <span>{label}</span>
      {value ? <img src={value} alt={alt} /> : <span className="vo-picture-empty">画像を選ぶ</span>}
      <input
        type="file"
        accept="image/*"
        aria-label={label}
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) readAsDataUrl(f).then(onPick, onError);
        }}
      />
    </label>
  );
}

function RoleBoxes({ name, checked, onToggle }: { name: string; checked: (role: string) => boolean; onToggle: (role: string, on: boolean) => void }) {
  return (
    <div className="vo-roles" role="group" aria-label={`${name}の担当ロール`}>
      {ROLES.map((r) => (
        <label key={r}>
          <input type="checkbox" checked={checked(r)} onChange={(e) => onToggle(r, e.target.checked)} />
          {r}
        </label>
      ))}
    </div>
  );
}

type Draft = Pick<OfficeCharacter, 'name' | 'personality' | 'tone' | 'color' | 'working' | 'resting'>;
const EMPTY: Draft = { name: '', personality: '', tone: '', color: '#36a3b8' };

export function CharacterSettings({ onClose, book = characterBook }: { onClose: () => void; book?: CharacterBook }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => book.onCharacters(redraw), [book]);
  const all = book.all();
  const [editing, setEditing] = useState<OfficeCharacter | null>(null);
  const [editError, setEditError] = useState('');
  const [draft, setDraft] = useState<Draft>(EMPTY);
  const [draftRoles, setDraftRoles] = useState<string[]>([]);
  const [error, setError] = useState('');

  const saveEdit = () => {
    if (!editing) return;
    const name = editing.name.trim();
    if (!name) return;
    const ok = book.update(editing.id, {
      name,
      personality: editing.personality.trim(),
      tone: editing.tone.trim(),
      color: editing.color,
      working: editing.working,
      resting: editing.resting,
    });
    // A refused write (storage full after large pictures) keeps the form with the edits.
    if (ok) {
      setEditing(null);
      setEditError('');
    } else setEditError(SAVE_FAILED);
  };

  const add = () => {
    const name = draft.name.trim();
    if (!name) return setError('名前を入れてください。');
    if (!draft.working && !draft.resting) return setError('画像を1枚以上入れてください（作業中／休憩中）。');
    const made = book.add({ ...draft, name, personality: draft.personality.trim(), tone: draft.tone.trim() });
    if (!made) return setError(SAVE_FAILED);
    for (const r of draftRoles) book.setRoleCharacter(made.id, r, true);
    setDraft({ ...EMPTY, color: draft.color });
    setDraftRoles([]);
    setError('');
  };

  return (
    <DialogFrame title="キャラ設定" onClose={onClose}>
      <p className="vo-hint">セッションには id からキャラが自動で割り当てられます。自分の画像で キャラを追加できます（作業中／休憩中の2枚）。</p>
      <ul className="vo-char-list">
        {all.map((c) => {
          const src = c.working || c.resting;
          return (
            <li key={c.id} className="vo-char-row" data-character-id={c.id}>
              <span className="vo-face" style={{ background: c.color }}>
                {src ? <img src={src} alt="" /> : '🤖'}
              </span>
              <div className="vo-char-text">
                <div>
                  <b>{c.name}</b>
                  {c.builtin && <span className="vo-builtin">組み込み</span>}
                </div>
                <div className="vo-char-desc">
                  {c.personality || '（性格未設定）'}
                  {c.tone ? ` · ${c.tone}` : ''}
                </div>
                <RoleBoxes name={c.name} checked={(r) => book.characterOfRole(r) === c.id} onToggle={(r, on) => book.setRoleCharacter(c.id, r, on)} />
              </div>
              <button
                type="button"
                title={`${c.name}を編集`}
                onClick={() => {
                  setEditing({ ...c });
                  setEditError('');
                }}
              >
                <Icon name="edit" />
              </button>
              {!c.builtin && (
                <button type="button" title="削除" onClick={() => book.remove(c.id)}>
                  <Icon name="kill" />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {editing && (
        <section className="vo-form vo-edit-form" aria-label={`${editing.name}を編集`}>
          <h3>{editing.name}を編集</h3>
          <label>
            名前
            <input value={editing.name} onChange={(e) => setEditing({ ...editing, name: e.target.value })} />
          </label>
          <label>
            性格
            <input value={editing.personality} onChange={(e) => setEditing({ ...editing, personality: e.target.value })} />
          </label>
          <label>
            口調
            <input value={editing.tone} onChange={(e) => setEditing({ ...editing, tone: e.target.value })} />
          </label>
          <label>
            アクセント色
            <input type="color" value={editing.color} onChange={(e) => setEditing({ ...editing, color: e.target.value })} />
          </label>
          <PicturePicker
            label="作業中の画像"
            alt="作業中"
            value={editing.working}
            onPick={(u) => {
              setEditing((d) => d && { ...d, working: u });
              setError('');
            }}
            onError={() => setError(READ_FAILED)}
          />
          <PicturePicker
            label="休憩中の画像"
            alt="休憩中"
            value={editing.resting}
            onPick={(u) => {
              setEditing((d) => d && { ...d, resting: u });
              setError('');
            }}
            onError={() => setError(READ_FAILED)}
          />
          <RoleBoxes
            name={editing.name}
            checked={(r) => book.characterOfRole(r) === editing.id}
            onToggle={(r, on) => book.setRoleCharacter(editing.id, r, on)}
          />
          {editError && (
            <div className="vo-error" role="alert">
              {editError}
            </div>
          )}
          <div className="vo-form-buttons">
            <button
              type="button"
              onClick={() => {
                setEditing(null);
                setEditError('');
              }}
            >
              キャンセル
            </button>
            <button type="button" onClick={saveEdit}>
              変更を保存
            </button>
          </div>
        </section>
      )}
      <section className="vo-form vo-add-form" aria-label="＋ 新しいキャラを追加">
        <h3>＋ 新しいキャラを追加</h3>
        <label>
          名前
          <input placeholder="例: ネロ" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
        </label>
        <label>
          性格
          <input placeholder="例: 慎重で丁寧" value={draft.personality} onChange={(e) => setDraft({ ...draft, personality: e.target.value })} />
        </label>
        <label>
          口調
          <input placeholder="例: です・ます、落ち着いた敬語" value={draft.tone} onChange={(e) => setDraft({ ...draft, tone: e.target.value })} />
        </label>
        <label>
          アクセント色
          <input type="color" value={draft.color} onChange={(e) => setDraft({ ...draft, color: e.target.value })} />
        </label>
        <div className="vo-form-roles">
          <span>担当ロール</span>
          <RoleBoxes
            name={draft.name.trim() || '新しいキャラ'}
            checked={(r) => draftRoles.includes(r)}
            onToggle={(r, on) => setDraftRoles((old) => (on ? [...old.filter((x) => x !== r), r] : old.filter((x) => x !== r)))}
          />
        </div>
        <PicturePicker
          label="作業中の画像"
          alt="作業中"
          value={draft.working}
          onPick={(u) => {
            setDraft((d) => ({ ...d, working: u }));
            setError('');
          }}
          onError={() => setError(READ_FAILED)}
        />
        <PicturePicker
          label="休憩中の画像"
          alt="休憩中"
          value={draft.resting}
          onPick={(u) => {
            setDraft((d) => ({ ...d, resting: u }));
            setError('');
          }}
          onError={() => setError(READ_FAILED)}
        />
        <div className="vo-error" role="alert">
          {error}
        </div>
        <button type="button" className="vo-primary" onClick={add}>
          <Icon name="plus" />
          キャラを追加
        </button>
      </section>
    </DialogFrame>
  );
}
