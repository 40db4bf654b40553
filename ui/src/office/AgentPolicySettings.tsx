// The agent priority dialog: keyword rules that decide claude or codex for a task text.
import { useEffect, useReducer, useState } from 'react';
import type { AgentKind } from '../ipc';
import { Icon } from '../common/Icon';
import { DialogFrame } from './CharacterSettings';
import { DEFAULT_RULES, characterBook, type CharacterBook } from './characters';

const badge = (a: AgentKind) => <span className={`agent-badge agent-${a} agent-xs`}>{a === 'codex' ? 'Codex' : 'Claude'}</span>;

export function AgentPolicySettings({ onClose, book = characterBook }: { onClose: () => void; book?: CharacterBook }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => book.onPolicy(redraw), [book]);
  const policy = book.policy();
  const [keyword, setKeyword] = useState('');
  const [agent, setAgent] = useState<AgentKind>('claude');
  const [error, setError] = useState('');

  const add = () => {
    if (!keyword.trim()) return setError('タスク種別 (キーワード) を入れてください。');
    book.addRule(keyword, agent);
    setKeyword('');
    setAgent('claude');
    setError('');
  };

  return (
    <DialogFrame title="エージェント優先度設定" onClose={onClose}>
      <p className="vo-hint">
        タスク種別 (キーワード) ごとに Claude / Codex のどちらへ任せるかを決めます。 自動でセッションを起動する時、依頼文にキーワードが含まれていればその
        エージェントを選びます。複数当たった時は最長キーワードを優先します (例: 「設計レビュー」は Codex)。
      </p>
      <ul className="vo-rule-list">
        {policy.rules.map((r) => (
          <li key={r.id} className="vo-rule">
            {badge(r.agent)}
            <span className="vo-rule-keyword">{r.keyword}</span>
            <button type="button" title="削除" onClick={() => book.deleteRule(r.id)}>
              <Icon name="kill" />
            </button>
          </li>
        ))}
        {DEFAULT_RULES.map((r) => (
          <li key={r.id} className="vo-rule is-default">
            {badge(r.agent)}
            <span className="vo-rule-keyword">{r.keyword}</span>
            <span className="vo-builtin">既定</span>
          </li>
        ))}
      </ul>
      <section className="vo-form" aria-label="＋ ルールを追加">
        <h3>＋ ルールを追加</h3>
        <label>
          タスク種別 / キーワード
          <input
            placeholder="例: リファクタ"
            value={keyword}
            onChange={(e) => setKeyword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') add();
            }}
          />
        </label>
        <label>
          担当エージェント
          <select value={agent} onChange={(e) => setAgent(e.target.value === 'codex' ? 'codex' : 'claude')}>
            <option value="claude">Claude</option>
            <option value="codex">Codex</option>
          </select>
        </label>
        <div className="vo-error" role="alert">
          {error}
        </div>
        <button type="button" className="vo-primary" onClick={add}>
          <Icon name="plus" />
          登録
        </button>
      </section>
      <section className="vo-form" aria-label="レビュー">
        <h3>レビュー</h3>
        <label>
          <input type="checkbox" checked={policy.alwaysReview} onChange={(e) => book.setAlwaysReview(e.target.checked)} />
          常にレビューを挟む
        </label>
        <label>
          レビュー担当
          <select value={policy.reviewAgent} onChange={(e) => book.setReviewAgent(e.target.value === 'claude' ? 'claude' : 'codex')}>
            <option value="claude">Claude</option>
            <option value="codex">Codex</option>
          </select>
        </label>
        <p className="vo-hint">作業(設計/実装)後は基本的に一度レビューを挟みます（既定Codex）。</p>
      </section>
    </DialogFrame>
  );
}
