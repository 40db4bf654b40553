// The memory hub's first-run overlay: turns automatic saving on, welcomes the user and offers
// to have the librarian write the first memories, showing its progress live.
import { useEffect, useRef, useState } from 'react';
import { EVENTS, errorOf, memoryGenerateInitial, memoryMarkOnboarded, memoryOnboarded, memoryRulesApply, subscribe } from '../ipc';
import { useFirstRun } from '../store';
import { Icon } from '../common/Icon';
import { formatElapsed } from './model';
import { Markdown } from './markdown';
import './memory.css';

interface MemoryProgress {
  phase: number;
  phase_label: string;
  detail: string;
  created: number;
  elapsed_ms: number;
}

type Stage = 'hidden' | 'intro' | 'generating' | 'done';
const STEPS = 4;
let checkedThisRun = false;

export function MemoryOnboarding() {
  const [stage, setStage] = useState<Stage>('hidden');
  const [progress, setProgress] = useState<MemoryProgress | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [result, setResult] = useState('');
  const [failed, setFailed] = useState(false);
  const unsubscribe = useRef<(() => void) | null>(null);
  // One first-run question at a time: the welcome card's setup step goes first.
  const welcomeStep = useFirstRun((s) => s.welcomeStep);

  useEffect(() => {
    if (checkedThisRun) return;
    checkedThisRun = true;
    void (async () => {
      const done = await memoryOnboarded().catch(() => true);
      if (done) return;
      await memoryRulesApply(true).catch(() => undefined);
      setStage('intro');
    })();
  }, []);
  useEffect(() => () => unsubscribe.current?.(), []);
  useEffect(() => {
    if (stage !== 'generating') return;
    const began = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - began), 1000);
    return () => clearInterval(timer);
  }, [stage]);

  const run = async () => {
    setProgress(null);
    setElapsed(0);
    setStage('generating');
    unsubscribe.current?.();
    unsubscribe.current = subscribe<MemoryProgress>(EVENTS.memoryProgress, setProgress);
    try {
      const r = await memoryGenerateInitial();
      setFailed(r.is_error);
      setResult(r.is_error ? '初期記憶づくりでエラーが出ました。あとで「きく」から作れます。' : r.answer);
    } catch (e) {
      setFailed(true);
      setResult(errorOf(e).text);
    }
    unsubscribe.current?.();
    unsubscribe.current = null;
    setStage('done');
  };
  const finish = async () => {
    await memoryMarkOnboarded().catch(() => undefined);
    setStage('hidden');
  };

  if (stage === 'hidden' || welcomeStep !== 'none') return null;
  const phase = progress?.phase ?? 0;
  return (
    <div className="memory-onboarding-overlay">
      <div className="memory-onboarding" role="dialog" aria-label="記憶ハブへようこそ">
        {stage === 'intro' && (
          <>
            <Icon name="memory" size={40} />
            <h2>記憶ハブへようこそ</h2>
            <p>
              <b>自動保存をONにしました。</b>これから、どのディレクトリで作業しても、あなたのルールに沿って<b>毎回指示しなくても記憶が残ります</b>。
            </p>
            <p>
              最初のステップとして、<b>今のあなたの状態</b>（取り組んでいるプロジェクトや現状）から初期の記憶をいくつか作れます。
            </p>
            <div className="memory-onboarding-actions">
              <button type="button" className="primary" onClick={() => void run()}>
                今の状態から記憶をつくる
              </button>
              <button type="button" onClick={() => void finish()}>
                あとで（スキップ）
              </button>
            </div>
          </>
        )}
        {stage === 'generating' && (
          <>
            <h2>初期の記憶をつくっています…</h2>
            <p className="memory-onboarding-lead">{progress?.phase_label ?? '司書を起動しています'}</p>
            {progress?.detail ? <p className="memory-onboarding-detail">{progress.detail}</p> : null}
            <div
              className="memory-onboarding-bar"
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={STEPS}
              aria-valuenow={phase}
              aria-label="初期記憶づくりの進捗"
            >
              {Array.from({ length: STEPS }, (_, i) => (
                <span key={i} className={phase >= i + 1 ? 'lit' : ''} />
              ))}
            </div>
            <p className="memory-onboarding-step">
              {formatElapsed(elapsed)} · ステップ {progress?.phase ?? 1}/{STEPS}
              {progress && progress.created > 0 ? ` · 記憶を ${progress.created} 件作成` : ''}
            </p>
            <p className="memory-onboarding-note">30秒〜数分かかります。そのままお待ちください。</p>
            <div className="memory-spinner" />
          </>
        )}
        {stage === 'done' && (
          <>
            <h2>{failed ? '途中で終了しました' : 'できました'}</h2>
            <Markdown className="memory-onboarding-result" text={result} />
            <p className="memory-onboarding-note">ヘッダーの記憶アイコンから記憶ハブを開けます。「きく」で記憶について何でも聞けます。</p>
            <div className="memory-onboarding-actions">
              <button type="button" className="primary" onClick={() => void finish()}>
                はじめる
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
