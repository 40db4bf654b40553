// "取得条件": how far back and how many items the agent fetches, kept in settings.json. The
// file also holds the agent's own keys, so a change re-reads it and replaces only the range.
import { useEffect, useRef, useState } from 'react';
import { pluginWriteSettings, readTextFile } from '../../ipc';
import type { SessionRecord } from '../../store';
import { pluginIdOfPath } from '../catalog';
import { useJsonFileWatch } from '../useFileWatch';
import { updateJsonMap, type FileDeps } from './reviewFiles';
import { RANGE_DAYS, RANGE_MAX, rangeSettings } from './reviewList';

const isMap = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function liveSettingsDeps(session: SessionRecord): FileDeps {
  const pluginId = pluginIdOfPath(session.cwd) ?? '';
  return {
    read: readTextFile,
    // Through the settings row: the file holds tokens and stays private to the user.
    write: async (_path, text) => void (await pluginWriteSettings(pluginId, text)),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}

export function FetchRangeBar({ session, days, max, deps }: { session: SessionRecord; days: number; max: number; deps?: FileDeps }) {
  const path = `${session.cwd.replace(/\/+$/, '')}/settings.json`;
  const settings = useJsonFileWatch(path, isMap);
  const fileDays = typeof settings?.range_days === 'number' ? settings.range_days : days;
  const fileMax = typeof settings?.max === 'number' ? settings.max : max;
  const [chosen, setChosen] = useState<{ days: number; max: number } | null>(null);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setChosen(null), [fileDays, fileMax]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const shownDays = chosen?.days ?? fileDays;
  const shownMax = chosen?.max ?? fileMax;
  const change = (d: number, m: number) => {
    setChosen({ days: d, max: m });
    void updateJsonMap(deps ?? liveSettingsDeps(session), path, (current) => rangeSettings(current, d, m)).then((ok) => {
      if (!ok) return;
      setSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), 2500);
    });
  };
  return (
    <div className="riv-range">
      <span className="riv-range-label">取得条件</span>
      <span>直近</span>
      <select value={shownDays} onChange={(e) => change(Number(e.target.value), shownMax)} aria-label="日数">
        {RANGE_DAYS.map((n) => (
          <option key={n} value={n}>
            {n}日
          </option>
        ))}
      </select>
      <span>最大</span>
      <select value={shownMax} onChange={(e) => change(shownDays, Number(e.target.value))} aria-label="件数">
        {RANGE_MAX.map((n) => (
          <option key={n} value={n}>
            {n}件
          </option>
        ))}
      </select>
      <span className="riv-range-hint">{saved ? '✓ 保存（次の更新で反映）' : '変更は次の更新で反映'}</span>
    </div>
  );
}
