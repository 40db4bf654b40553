// "取得条件": how many days back and how many items the next fetch takes, kept in settings.json.
import { useEffect, useRef, useState } from 'react';
import type { SessionRecord } from '../../store';
import { useJsonFileWatch } from '../useFileWatch';
import { pluginIdOfPath } from '../catalog';
import { joinPath, rewriteJsonObject, settingsRewriteDeps, type RewriteDeps } from './rewrite';

export const RANGE_DAYS = [1, 3, 7, 10, 14, 30];
export const RANGE_MAX = [25, 50, 100, 200];

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const withChoice = (list: number[], v: number) => (list.includes(v) ? list : [...list, v].sort((a, b) => a - b));

export function FetchRangeBar({ session, days: defaultDays, max: defaultMax, deps }: { session: SessionRecord; days: number; max: number; deps?: RewriteDeps }) {
  const path = joinPath(session.cwd, 'settings.json');
  const settings = useJsonFileWatch(path, isObject);
  const days = typeof settings?.range_days === 'number' ? settings.range_days : defaultDays;
  const max = typeof settings?.max === 'number' ? settings.max : defaultMax;
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const change = async (d: number, m: number) => {
    if (!(await rewriteJsonObject(deps ?? settingsRewriteDeps(pluginIdOfPath(session.cwd) ?? ''), path, (cur) => ({ ...cur, range_days: d, max: m })))) return;
    setSaved(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), 2500);
  };
  return (
    <div className="plugin-range-bar fetch-range-bar">
      <span className="plugin-range-label">取得条件</span>
      <label>
        直近
        <select value={days} onChange={(e) => void change(Number(e.target.value), max)}>
          {withChoice(RANGE_DAYS, days).map((n) => (
            <option key={n} value={n}>{`${n}日`}</option>
          ))}
        </select>
      </label>
      <label>
        最大
        <select value={max} onChange={(e) => void change(days, Number(e.target.value))}>
          {withChoice(RANGE_MAX, max).map((n) => (
            <option key={n} value={n}>{`${n}件`}</option>
          ))}
        </select>
      </label>
      <span className="plugin-range-hint">{saved ? '✓ 保存（次の更新で反映）' : '変更は次の更新で反映'}</span>
    </div>
  );
}
