// The top bar's feedback form: free text to the feedback endpoint, telemetry on or off.
import { useEffect, useRef, useState } from 'react';
import './feedback.css';
import { Icon } from '../common/Icon';
import { sendFeedback } from './feedback';
import { track } from './track';
import { keyText } from '../common/shortcutTable';
import { shownError } from '../ipc';

const text = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function FeedbackButton({ appVersion, send = sendFeedback }: { appVersion: string; send?: (text: string, version: string) => Promise<void> }) {
  const [open, setOpen] = useState(false);
  const [value, setValue] = useState('');
  const [sending, setSending] = useState(false);
  const [thanks, setThanks] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!open) return;
    area.current?.focus();
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node | null;
      if (t && (button.current?.contains(t) || popover.current?.contains(t))) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const submit = () => {
    if (sending || !value.trim()) return;
    setSending(true);
    setError(null);
    const length = value.trim().length;
    send(value, appVersion).then(
      () => {
        track('feedback_sent', { text_length: length });
        setThanks(true);
        setValue('');
        setTimeout(() => {
          setThanks(false);
          setOpen(false);
        }, 1600);
        setSending(false);
      },
      (err: unknown) => {
        setError(text(err));
        setSending(false);
      },
    );
  };

  return (
    <div className="feedback-wrap">
      <button
        ref={button}
        type="button"
        className="pane-btn keyboard-btn"
        title="意見・要望を送る"
        aria-label="意見・要望を送る"
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="feedback" />
      </button>
      {open && (
        <div ref={popover} className="feedback-popover" role="dialog" aria-label="意見・要望を送る">
          {thanks ? (
            <div className="feedback-thanks">送りました。ありがとうございます！</div>
          ) : (
            <>
              <div className="feedback-head">
                <b>意見・要望</b> <span>気づいたことを何でも</span>
              </div>
              <textarea
                ref={area}
                maxLength={2000}
                placeholder="例: セッションが増えるとどれを見ればいいか分からない"
                value={value}
                onChange={(e) => setValue(e.target.value)}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
                    e.preventDefault();
                    submit();
                  }
                }}
              />
              {error && (
                <div className="feedback-error" title={error}>
                  {shownError(error).text}
                </div>
              )}
              <div className="feedback-foot">
                <span className="feedback-note">ターミナルの内容は送られません</span>
                <button type="button" className="primary" disabled={sending || !value.trim()} onClick={submit}>
                  {sending ? '送信中…' : keyText('送る (⌘⏎)')}
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
